// Processes: starting a `Command` as a child, its standard-stream pipes, and waiting for its end;
// this process's id and what a broken pipe does to it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/async/asio.h"
#include "core/error.h"
#include "core/platform/command.h"
#include "core/platform/fd.h"

namespace zephrin::core::platform {

/// A process id as the system shows it to people and tools.
using ProcessId = std::uint32_t;

/// How a process ended.
struct ExitStatus {
  int code = 0;    ///< the code of a normal exit; 128 + N after death by signal N, as shells report it
  int signal = 0;  ///< N when signal N ended the process, else 0
  [[nodiscard]] bool success() const { return code == 0 && signal == 0; }
};

namespace detail {
class ProcessState;
}

/// A started child process and the parent's ends of the pipes its command asked for.
///
/// Dropping a Child whose process still runs kills that process (SIGKILL to it alone). Waiting never
/// reaps: the process stays a zombie until every owner (this Child and, for `spawn_in_job`, its Job)
/// is gone, so its pid (and the id of the group it leads) cannot be reused while we still act on it.
/// Reaping happens in the last owner's destructor, after the kill; it blocks only for as long as the
/// killed processes take to die.
class Child {
 public:
  Child() = default;
  explicit Child(std::shared_ptr<detail::ProcessState> state);  // made by the starters
  Child(Child&&) noexcept = default;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  /// Pipe ends, valid only for the streams whose mode was Stdio::Pipe. Move them out freely (for
  /// example into an Asio stream_descriptor); closing the stdin end gives the child end of input.
  Fd stdin_pipe;   ///< write end of the child's standard input
  Fd stdout_pipe;  ///< read end of the child's standard output
  Fd stderr_pipe;  ///< read end of the child's standard error

  /// 0 for an empty Child.
  [[nodiscard]] ProcessId pid() const;

  /// Blocks until the process has exited.
  Result<ExitStatus> wait();
  /// The exit status when the process has exited, nullopt while it runs; never blocks.
  Result<std::optional<ExitStatus>> try_wait();
  /// Completes when the process has exited. Cancellable through Asio's per-operation cancellation
  /// (for example as the losing side of `||`); a cancelled wait yields ECANCELED's error and leaves
  /// the process running.
  async::awaitable<Result<ExitStatus>> async_wait();
  /// Sends SIGKILL to this process alone; nothing happens once it has exited.
  Result<void> kill();

  /// The process's shared state, through which its Job holds it (platform internals only).
  [[nodiscard]] const std::shared_ptr<detail::ProcessState>& state() const { return state_; }

 private:
  std::shared_ptr<detail::ProcessState> state_;
};

/// Starts `command` without a job: for short tools whose end we await. The child leads a process
/// group of its own, so a terminal's Ctrl+C reaches it only through our cancellation; being outside
/// the terminal's foreground group, it is stopped (SIGTTIN) if it reads an inherited terminal, so
/// give children pipes or the null device for input. It is started without copying our memory, so
/// the cost of a start does not grow with the size of this process.
///
/// The program is found like execvp does (a name without a slash is searched in the PATH of the
/// environment the child will get; a relative path with a slash is taken from the child's working
/// folder). The environment is ours with `command.env` applied in order. The child holds only its
/// standard streams 0/1/2 (every other descriptor is closed on exec), its signal mask is empty, and
/// SIGPIPE is back at its default. A failure to start (missing program, missing working folder) is
/// returned as the errno of the failed step, and leaves no process and no descriptor behind.
Result<Child> spawn(const Command& command);

/// The id of this process.
ProcessId current_process_id();

/// Ignores SIGPIPE in this process, so writing to a pipe whose reader went away is an EPIPE error
/// rather than death. Mains call it first thing; every child gets the default back.
void ignore_sigpipe();

/// Ends this process the way a Unix tool ends when the reader of its output has gone: killed by
/// SIGPIPE (its default action restored first), so a shell sees status 141.
[[noreturn]] void exit_by_sigpipe();

}  // namespace zephrin::core::platform
