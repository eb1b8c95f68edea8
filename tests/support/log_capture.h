// Records the log events of a test program, so tests can see what the code under test logged.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/logging/log.h"

namespace zephrin::test {

struct LoggedEvent {
  core::log::Level level;
  std::string target;
  std::string message;
  std::size_t field_count = 0;
};

class LogCapture : public core::log::Sink {
 public:
  /// The process-wide capture, installed as the log sink on first use.
  static LogCapture& instance() {
    static std::shared_ptr<LogCapture> capture = [] {
      auto c = std::make_shared<LogCapture>();
      core::log::install_sink(c);
      return c;
    }();
    return *capture;
  }

  bool enabled(core::log::Level, std::string_view) const override { return true; }
  void write(core::log::Level level, std::string_view target, std::string_view message,
             std::initializer_list<core::log::Field> fields) override {
    std::lock_guard lock(mutex_);
    events_.push_back({level, std::string(target), std::string(message), fields.size()});
  }

  /// The events logged since the last take, which forgets them.
  std::vector<LoggedEvent> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<LoggedEvent> events_;
};

}  // namespace zephrin::test
