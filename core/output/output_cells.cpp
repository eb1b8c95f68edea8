/*
 * Keeps the first output time behind two atomic flags and the first panic behind a mutex.
 */
#include "core/output/pumps.h"

namespace zephrin::core {

void FirstOutputCell::set(std::chrono::steady_clock::time_point instant) {
  if (claimed_.exchange(true, std::memory_order_acq_rel)) return;
  instant_ = instant;
  // Set after instant_ is written, so a reader that sees it true sees the whole time; between
  // claim and store, get returns none.
  ready_.store(true, std::memory_order_release);
}

std::optional<std::chrono::steady_clock::time_point> FirstOutputCell::get() const {
  if (!ready_.load(std::memory_order_acquire)) return std::nullopt;
  return instant_;
}

void PanicSlot::store_first(ScriptPanic panic) {
  std::lock_guard lock(mutex_);
  if (!panic_) panic_ = std::move(panic);
}

std::optional<ScriptPanic> PanicSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(panic_, std::nullopt);
}

}  // namespace zephrin::core
