// The server's run besides its connection: the stderr task logs the server's standard error line by
// line and keeps the last lines; the waiter runs the process through the core's child runner (its
// job ended and drained on every path), reports an end nobody asked for, publishes the final state
// and raises the `exited` flag.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/async/event.h"
#include "core/async/watch.h"
#include "core/error.h"
#include "core/platform/fd.h"
#include "core/platform/process.h"
#include "core/process/child_run.h"
#include "lsp/client_handler.h"
#include "lsp/lsp_connection.h"

namespace zephrin::lsp {

/// The most recent lines of the server's standard error.
class StderrTail {
 public:
  static constexpr std::size_t kMaxLines = 20;
  void push(std::string line);
  /// The lines, oldest first, joined with " | "; empty when there are none.
  std::string joined() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

/// A longer stderr line keeps only its first this many bytes.
inline constexpr std::size_t kMaxStderrLine = 16 * 1024;

/// Reads `stderr_pipe` to its end: each line is logged at DEBUG under the target "rust_analyzer" and
/// kept in `tail`. After a line that is not UTF-8 nothing more is logged or kept, but the pipe is
/// still drained, so the server never blocks on a full pipe.
core::async::awaitable<void> lsp_stderr_task(core::platform::Fd stderr_pipe, std::shared_ptr<StderrTail> tail);

/// How a server's end reads: "rust-analyzer exited (exit code: N)", "rust-analyzer exited (signal:
/// N (SIGNAME))", or "rust-analyzer could not be waited on: {}".
std::string server_exit_text(const core::ChildOutcome& outcome);

/// What the waiter is handed; members end in reverse order, so `exited` closes last.
struct WaitTaskParts {
  core::async::Watch<bool> exited{false};
  std::shared_ptr<StderrTail> tail;
  std::shared_ptr<ClientHandler> handler;
  std::shared_ptr<std::atomic<bool>> stopping;
  core::async::CancellationToken kill_switch;
  /// Its fault, when the reader gave the server up, is what ended it.
  std::shared_ptr<LspConnection> connection;
  /// Gets the pid once the process has started, or the start's error.
  core::async::OneShot<core::Result<core::platform::ProcessId>> started;
};

/// Runs the server until it ends, or kills its job when `kill_switch` fires. An end counts as asked
/// for when `stopping` is set or the kill switch ended it, unless the connection has a fault; any
/// other end is logged as a WARN with the exit text (or the fault's) and the stderr tail and becomes
/// the state Failed with that text.
core::async::awaitable<void> lsp_wait_task(core::ChildRun run, WaitTaskParts parts);

}  // namespace zephrin::lsp
