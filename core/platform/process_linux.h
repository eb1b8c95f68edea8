// Internals shared by the Linux files of the process and job facilities; not an interface.
#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/platform/command.h"
#include "core/platform/fd.h"
#include "core/platform/pidfd_linux.h"
#include "core/platform/process.h"

namespace zephrin::core::platform::detail {

/// The exit status of a waitid result.
ExitStatus exit_status_of(int code, int status);

/// One started process, shared by its Child and (for a job's child) its Job. The last owner kills it
/// if it still runs and has it reaped.
class ProcessState {
 public:
  explicit ProcessState(pid_t id) : pid(id) {}
  virtual ~ProcessState() = default;
  ProcessState(const ProcessState&) = delete;
  ProcessState& operator=(const ProcessState&) = delete;

  /// Looks without blocking (and without reaping) whether the process has exited.
  virtual Result<std::optional<ExitStatus>> poll() = 0;
  /// Blocks until the process has exited (without reaping it).
  virtual Result<ExitStatus> wait() = 0;
  /// SIGKILL to this process when it has not been seen to exit.
  virtual Result<void> kill() = 0;
  /// A new descriptor that turns readable when `poll` may have news.
  virtual Result<Fd> readiness() = 0;

  const pid_t pid;
};

/// A child of ours, watched through a pidfd.
class DirectProcess final : public ProcessState {
 public:
  DirectProcess(pid_t id, Fd pidfd) : ProcessState(id), pidfd_(std::move(pidfd)) {}
  ~DirectProcess() override;

  Result<std::optional<ExitStatus>> poll() override { return wait_with(WNOHANG); }
  Result<ExitStatus> wait() override;
  Result<void> kill() override;
  Result<Fd> readiness() override;

 private:
  Result<std::optional<ExitStatus>> wait_with(int flags);
  const Fd pidfd_;
  std::mutex mutex_;
  std::optional<ExitStatus> status_;
};

/// A command turned into what execve takes, checked for what no process can be given (NUL bytes,
/// bad variable names). Owns the strings the pointer arrays point into.
struct PreparedCommand {
  std::vector<std::string> args;        // argv, the program text first
  std::vector<std::string> env;         // NAME=value
  std::vector<std::string> candidates;  // paths execve is tried with, in order
  std::optional<std::string> working_dir;
};
Result<PreparedCommand> prepare_command(const Command& command);

/// Pointers into storage that outlives the child, for use between fork and exec.
struct CStrings {
  explicit CStrings(std::vector<std::string>& strings);
  std::vector<char*> pointers;  // null-terminated
};

// What a child reports when a step before exec fails.
enum class StartStep : int { Group = 1, DeathSignal, Stdio, WorkingDir, Exec, Holder };
struct StartFailure {
  int step = 0;
  int error = 0;
};

/// The error a failed start reports for `command`.
Error start_error(StartStep step, int error, const Command& command);

/// Everything a child does between its creation and exec, as plain data: it runs where no memory may
/// be allocated (a vfork-like clone of ours or of the job holder).
struct ChildPlan {
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  char* const* candidates = nullptr;
  const char* working_dir = nullptr;
  int stdio[3] = {-1, -1, -1};  // source descriptor for 0/1/2 (all >= 4); -1 keeps what is there
  int fd3 = -1;                 // source descriptor for 3 (>= 4), or -1
  int error_fd = -1;            // gets a StartFailure when a step fails
  int cgroup = -1;              // a cgroup's folder to start the child in, or -1; where refused, it starts in ours
  bool new_group = true;
  bool death_signal = false;  // SIGKILL when the parent dies; `parent` is who that must be
  pid_t parent = 0;
  sigset_t keep_ignored{};  // signals left ignored; every other disposition goes back to default
  int max_fd = 0;           // bound for the descriptor loop where close_range is missing
  /// The last step before exec, when set; returns 0 or the errno of its failure. Runs where `exec_child` runs.
  int (*before_exec)() = nullptr;
};

/// The signals ignored in this process now, SIGPIPE aside: what a child is to keep ignoring (as a
/// parent started under nohup expects).
sigset_t ignored_signals();

/// The highest descriptor number to close by hand where close_range is missing.
int descriptor_bound();

/// Resets signals, takes the descriptors, changes folder and execs; reports a failed step.
[[noreturn]] void exec_child(const ChildPlan& plan);

/// Reads a child's start report from `error_pipe` until its exec closes the pipe, and reaps the child
/// when it failed: nothing when it exec'd, else the failure (a report cut short counts as one).
std::optional<StartFailure> await_exec(int error_pipe, pid_t child);

/// A pidfd of a child just started; on failure the child is killed and reaped.
Result<Fd> open_pidfd(pid_t child);

/// A child that takes the steps of `plan` in a vfork-like clone: it shares our memory until exec,
/// while the calling thread waits, so nothing of ours is copied. Its pid, or -1 with errno set when
/// no child could be made; a step that failed is reported on the plan's error pipe. A child started
/// in a cgroup gets a copy of our memory instead (a small holder's).
pid_t clone_for_exec(const ChildPlan& plan);

/// Starts `plan` with `clone_for_exec` and returns its pid, or the failure the child reported (the
/// child is then reaped).
Result<pid_t> start_clone(const ChildPlan& plan, const Command& command);

/// Moves `fd` to 4 or above, so that a child's dup2 onto 0..3 cannot clobber it.
Result<void> lift(Fd& fd);

/// The standard streams a command asked for: the ends the child gets (-1 for inherited) and the ends
/// its caller keeps.
struct StreamEnds {
  Fd null_fd;
  Fd child_ends[3];
  Fd parent_ends[3];
  int sources[3] = {-1, -1, -1};
};
Result<StreamEnds> make_stream_ends(const Command& command);

/// Runs `task` on the one long-lived thread from which job holders are started (PR_SET_PDEATHSIG
/// fires when the starting thread ends, not the process). All signals are blocked on that thread.
/// Fails (without running `task`) when that thread cannot be created.
Result<void> run_on_fork_thread(const std::function<void()>& task);

/// Queues `task` to run on that thread, after what is queued there already, without waiting for it;
/// false (and `task` dropped) when that thread cannot be created.
bool post_to_fork_thread(std::function<void()> task);

}  // namespace zephrin::core::platform::detail
