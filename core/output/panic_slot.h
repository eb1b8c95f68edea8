// The first panic a run's standard error showed.
#pragma once

#include <mutex>
#include <optional>

#include "core/diagnostics/panic.h"

namespace zephrin::core {

/// The first panic the stderr pump found; never replaced.
class PanicSlot {
 public:
  void store_first(ScriptPanic panic);
  std::optional<ScriptPanic> take();

 private:
  std::mutex mutex_;
  std::optional<ScriptPanic> panic_;
};

}  // namespace zephrin::core
