// When a run's program first wrote anything, on either stream.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>

namespace zephrin::core {

/// When either stream first delivered a byte; the first setter wins, readers take no lock.
class FirstOutputCell {
 public:
  void set(std::chrono::steady_clock::time_point instant);
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> get() const;

 private:
  std::atomic<bool> claimed_{false};
  std::atomic<bool> ready_{false};
  std::chrono::steady_clock::time_point instant_{};
};

}  // namespace zephrin::core
