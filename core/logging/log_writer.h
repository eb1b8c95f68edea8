// The background writer: emitting threads queue finished lines, one thread writes them out.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "core/logging/log_file_writer.h"

namespace zephrin::core {

/// A bounded queue in front of one writer thread, started by the first line. Lines are written in
/// the order they were queued; a full queue drops the new line rather than make the emitter wait.
class LogWriter {
 public:
  static constexpr std::size_t kQueueCapacity = 128'000;

  explicit LogWriter(std::unique_ptr<LineOutput> output, std::size_t capacity = kQueueCapacity);
  ~LogWriter();  // stops as `stop` does, with the default wait
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  /// Queues one line; false when it was dropped (the queue holds `capacity` unwritten lines, or
  /// the writer has been stopped).
  bool push(std::string line);

  /// Writes out what is queued and ends the thread, waiting at most `wait` for it; lines pushed
  /// afterwards are dropped. True when the thread finished within the wait.
  bool stop(std::chrono::milliseconds wait = kStopWait);

  /// Lines dropped so far.
  std::uint64_t dropped() const;

  static constexpr std::chrono::milliseconds kStopWait{2000};

 private:
  struct State;
  /// Whether the writer thread runs, starting it if need be; called with the state's lock held.
  bool started_locked();

  std::shared_ptr<State> state_;
  std::thread thread_;  // guarded by the state's lock until `stop` has closed the queue
};

}  // namespace zephrin::core
