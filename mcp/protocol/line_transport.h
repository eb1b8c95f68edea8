// Newline-delimited lines in and out of a pair of file descriptors (the process's stdin and stdout,
// or a pipe in tests). The reader keeps memory bounded: a line over the cap is skipped up to its
// newline and reported by its length and, when readable, its id. The writer is the one place that
// writes to the output, so lines from concurrent tasks never interleave; it never refuses a line,
// but tells the reading side when its queue is full, so that input is read only as fast as the
// client takes answers.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/async/event.h"
#include "core/error.h"
#include "core/jsonrpc/id_scanner.h"
#include "core/platform/fd_stream.h"

namespace zephrin::mcp {

/// Lines longer than this (newline excluded) are discarded, only their id read in passing.
inline constexpr std::size_t kDefaultMaxLineBytes = std::size_t{64} << 20;

/// Output waiting for the client beyond this counts as a full queue.
inline constexpr std::size_t kDefaultMaxQueuedBytes = std::size_t{1} << 20;

/// One result of `LineReader::next`.
struct InputLine {
  enum class Kind { Line, TooLong, End };
  Kind kind = Kind::End;
  std::string text;        // Line: the line without its "\n" (and without a "\r" before it)
  std::size_t length = 0;  // TooLong: how many bytes the discarded line had
  core::jsonrpc::Id id;    // TooLong: the id the discarded line carried, when it could be read
};

/// Reads lines from one descriptor. Not thread-safe: one reader task owns it.
class LineReader {
 public:
  LineReader(core::async::Executor executor, int fd, std::size_t max_line_bytes = kDefaultMaxLineBytes);

  /// The next line, a discarded over-long line, or the end of the input. A last line without a
  /// newline counts as a line. Errors other than the end of input are returned as errors.
  core::async::awaitable<core::Result<InputLine>> next();

  std::size_t max_line_bytes() const { return max_line_bytes_; }
  core::async::Executor executor() { return in_.get_executor(); }

  /// Aborts a read in progress (it fails with "operation aborted"); call it on the reading task's
  /// executor.
  void cancel() {
    core::async::error_code ignored;
    in_.cancel(ignored);
  }

 private:
  bool take_line(InputLine& out);
  InputLine too_long(std::size_t length);
  core::platform::FdStream in_;
  std::size_t max_line_bytes_;
  std::string buffer_;
  std::size_t head_ = 0;     // start of the unread part of buffer_
  std::size_t scanned_ = 0;  // bytes after head_ already known to hold no newline
  bool discarding_ = false;
  std::size_t discarded_ = 0;
  // Over the discarded line as it goes past; it keeps up to a line's worth, so that every id a
  // line within the cap could carry is read.
  core::jsonrpc::IdScanner discarded_id_;
  bool eof_ = false;
};

/// Writes whole lines to one descriptor, in the order they were handed over, one write at a time.
/// Safe from any thread. After a write fails every later line fails at once.
class LineWriter : public std::enable_shared_from_this<LineWriter> {
 public:
  using Done = std::function<void(const core::async::error_code&)>;

  LineWriter(core::async::Executor executor, int fd, std::size_t max_queued_bytes = kDefaultMaxQueuedBytes);

  /// Queues `line` (which must hold no newline; one is added). `done`, when given, runs once the
  /// line is written or has failed.
  void post(std::string line, Done done = {});

  /// Queues `line` and waits until it is written.
  core::async::awaitable<core::Result<void>> write(std::string line);

  /// True while less than the queue's limit waits to be written (or the writer has failed).
  bool has_room() const;

  /// Completes once less than the queue's limit waits to be written, the writer has failed, or
  /// `token` is cancelled.
  core::async::awaitable<void> wait_for_room(core::async::CancellationToken token);

  /// Completes once every line handed over so far is written, or the writer has failed.
  core::async::awaitable<void> drain();

  /// True once a write has failed (the reader of our output went away).
  bool broken() const;

  /// Bytes handed over and not yet written.
  std::size_t queued_bytes() const;

 private:
  struct Pending {
    std::string bytes;
    Done done;
  };
  struct Waiter {
    std::size_t at_most;
    core::async::OneShot<bool> woken;
  };
  void start_batch();
  void finish_batch(const core::async::error_code& ec);
  /// Waits until at most `bytes` are queued (or the writer failed, or the token is cancelled).
  core::async::awaitable<void> wait_queued_at_most(std::size_t bytes,
                                                   std::optional<core::async::CancellationToken> token);
  /// The waiters whose wait is over, taken out of the list; called under the lock.
  std::vector<Waiter> take_woken_locked();
  void fail_locked(const core::async::error_code& ec, std::deque<Pending>& failed);

  core::async::asio::strand<core::async::Executor> strand_;
  core::platform::FdStream out_;
  std::size_t max_queued_bytes_;
  mutable std::mutex mutex_;
  std::deque<Pending> queue_;
  std::vector<Pending> in_flight_;
  std::size_t queued_bytes_ = 0;  // of queue_, in_flight_ and a line being written by post()
  bool busy_ = false;
  core::async::error_code failure_;
  std::vector<Waiter> waiters_;
};

/// The two ends a server talks through.
struct Transport {
  std::unique_ptr<LineReader> reader;
  std::shared_ptr<LineWriter> writer;

  /// Takes ownership of `in_fd` and `out_fd`.
  static Transport from_fds(core::async::Executor executor, int in_fd, int out_fd,
                            std::size_t max_line_bytes = kDefaultMaxLineBytes,
                            std::size_t max_queued_bytes = kDefaultMaxQueuedBytes);

  /// The process's stdin and stdout. Both are moved to private close-on-exec descriptors and
  /// fds 0 and 1 are pointed at /dev/null, so nothing else (a library's stray print, a child that
  /// inherits them) can write into the protocol stream or read from it.
  static core::Result<Transport> stdio(core::async::Executor executor,
                                       std::size_t max_line_bytes = kDefaultMaxLineBytes);
};

}  // namespace zephrin::mcp
