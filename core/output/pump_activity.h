// Whether the stdout pump is still handing on output it has read, for the wait after the program's
// end: that wait does not cut off a record half read or one being shown, only a pump that sits idle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zephrin::core {

/// Shared by the pump and the run; safe from any thread.
class PumpActivity {
 public:
  /// The pump has read bytes and hands them on until `handed_on`.
  void handling();
  void handed_on();
  /// Whether the pump is handing on what it read, or last did less than `idle` ago (the next
  /// read of bytes already in the pipe is then on its way).
  [[nodiscard]] bool busy(std::chrono::steady_clock::duration idle) const;

 private:
  std::atomic<int> handling_{0};
  std::atomic<std::chrono::steady_clock::rep> last_handed_on_{0};
};

/// Marks the pump busy while it lives: from a read that returned bytes to their last delivery.
class PumpHandling {
 public:
  explicit PumpHandling(PumpActivity* activity) : activity_(activity) {
    if (activity_) activity_->handling();
  }
  ~PumpHandling() {
    if (activity_) activity_->handed_on();
  }
  PumpHandling(const PumpHandling&) = delete;
  PumpHandling& operator=(const PumpHandling&) = delete;

 private:
  PumpActivity* activity_;
};

}  // namespace zephrin::core
