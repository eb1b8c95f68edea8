#include "core/output/first_output_cell.h"

namespace zephrin::core {

void FirstOutputCell::set(std::chrono::steady_clock::time_point instant) {
  if (claimed_.exchange(true, std::memory_order_acq_rel)) return;
  instant_ = instant;
  ready_.store(true, std::memory_order_release);
}

std::optional<std::chrono::steady_clock::time_point> FirstOutputCell::get() const {
  if (!ready_.load(std::memory_order_acquire)) return std::nullopt;
  return instant_;
}

}  // namespace zephrin::core
