// Runs an output pump on a real pipe that the test writes to, and collects what it hands on.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/async/runtime.h"
#include "core/json/json.h"
#include "core/output/stderr_pump.h"
#include "core/output/stdout_pump.h"
#include "core/platform/fd.h"

namespace zephrin::core::pump_test {

/// Hang guard only: every wait normally ends as soon as its event is there.
inline constexpr auto kHangGuard = std::chrono::seconds(60);

/// An event sink that keeps every event.
class Collector {
 public:
  RunEventSink sink() {
    return std::make_shared<const std::function<void(RunEvent)>>([this](RunEvent e) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
      changed_.notify_all();
    });
  }
  /// Waits until `n` events have come; false on the hang guard.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return events_.size() >= n; });
  }
  std::vector<RunEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RunEvent> events_;
};

inline void write_all(const platform::Fd& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    ASSERT_GT(n, 0) << "write to the pump's pipe failed";
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

/// Spawns `pump` on `runtime`; the future is ready when it has ended.
inline std::future<void> start_pump(async::Runtime& runtime, async::awaitable<void> pump) {
  return async::asio::co_spawn(runtime.executor(), std::move(pump), async::asio::use_future);
}

inline bool ended(std::future<void>& done) { return done.wait_for(kHangGuard) == std::future_status::ready; }

inline RunEvent stdout_text(std::string t) {
  return RunEvent{RunEvent::Stdout{StdoutItem{StdoutItem::Text{std::move(t)}}}};
}
inline RunEvent stdout_record(const json::Json& r) {
  return RunEvent{RunEvent::Stdout{StdoutItem{StdoutItem::Record{DumpRecord::from_json(r)}}}};
}
inline RunEvent stderr_text(std::string t) { return RunEvent{RunEvent::Stderr{std::move(t)}}; }

}  // namespace zephrin::core::pump_test
