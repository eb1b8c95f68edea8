/*
 * Holds one panic under a mutex; later ones are dropped until take empties the slot.
 */
#include "core/output/panic_slot.h"

#include <utility>

namespace zephrin::core {

void PanicSlot::store_first(ScriptPanic panic) {
  std::lock_guard lock(mutex_);
  if (!panic_) panic_ = std::move(panic);
}

std::optional<ScriptPanic> PanicSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(panic_, std::nullopt);
}

}  // namespace zephrin::core
