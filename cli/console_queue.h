// A console stream written from a thread of its own while a run goes on. A console that takes
// nothing (a pipe nobody reads, a terminal paused or not scrolled) then holds that thread alone,
// never a worker of the runtime, so the time limit, Ctrl+C and the end of the run's job go on.
// The queue never refuses text and never makes its caller wait; it is bounded by its users, who
// ask `has_room` before they take more output (the run stops reading the script's pipes until the
// console has taken some, so the script waits at its own write).
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace zephrin::cli {

/// Bytes a queue holds before it says it has no room.
inline constexpr std::size_t kConsoleQueueBound = 1 << 20;

class ConsoleQueue {
 public:
  /// A queue for `stream`; `on_closed` is called once, on the queue's thread, when a write finds the
  /// stream's reader gone (what was queued then, and is queued later, is dropped: nobody reads it).
  ConsoleQueue(std::FILE* stream, std::function<void()> on_closed);
  /// Lets the thread go; it ends once it has written what is queued.
  ~ConsoleQueue();
  ConsoleQueue(const ConsoleQueue&) = delete;
  ConsoleQueue& operator=(const ConsoleQueue&) = delete;

  /// Queues `text` to be written whole and flushed; never waits.
  void push(std::string text);
  /// Whether fewer than `kConsoleQueueBound` bytes wait (those being written included), or the
  /// stream's reader has gone.
  [[nodiscard]] bool has_room() const;
  /// Waits until everything pushed so far is written (or dropped with a gone reader).
  void wait_written() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zephrin::cli
