// Kill-on-close jobs: a child started under a holder process of its own that owns every process the
// child starts, including those that leave its process group or double-fork. Terminating or dropping
// the job kills them all; they also die when this program dies in any way. Where the system lets us
// make a cgroup, the job is one as well, and the kernel kills it as a whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "core/async/asio.h"
#include "core/error.h"
#include "core/platform/command.h"
#include "core/platform/process.h"

namespace zephrin::core::platform {

namespace detail {
class HeldProcess;
}

/// Owns every process of a child started by `spawn_in_job`: the child, everything it starts, and
/// whatever of that is orphaned later (a process that calls setsid or whose parent exits stays in the
/// job). Dropping the job kills them all and waits until they are gone; the child is reaped only
/// after that, when its Child is gone too, so its pid and group id are never reused under us.
class Job {
 public:
  Job() = default;
  explicit Job(std::shared_ptr<detail::HeldProcess> leader);  // made by spawn_in_job
  Job(Job&&) noexcept = default;
  Job& operator=(Job&& other) noexcept;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job();

  /// Sends SIGKILL to every process of the job, after a sample of their memory unless `sample` is
  /// false. The processes die shortly after, not at once: poll `active_processes` (or
  /// `wait_job_drained`) to see them gone.
  Result<void> terminate(bool sample = true);

  /// Kills the job's holder, for a holder that does not answer (a script can stop its parent): its
  /// death hands every process of the job to this program, which ends them as the job's, and the
  /// job's first process dies with it.
  void kill_holder();

  /// Whether the holder died before it told how the job's first process ended (a script can kill
  /// its parent): the process ran, and its end is not known.
  bool holder_lost() const;

  /// How many live (not zombie) processes the job has, read from /proc.
  Result<std::uint32_t> active_processes() const;

  /// The job's peak memory, in bytes. Where the job has a cgroup that keeps its peak, that peak;
  /// otherwise the largest sum of the proportional set sizes of its live processes (shared pages
  /// counted once, not once per process) among the samples taken by `sample_memory`, `terminate` and
  /// this call while the child runs. Either way at least the child's own peak resident set (with that
  /// of the children it waited for), known once it has exited. Samples come only from those calls,
  /// so a short peak between them is not seen. The child is started from a small holder, so memory
  /// of this program never counts.
  Result<std::uint64_t> peak_memory() const;

  /// Takes a sample of the job's memory for `peak_memory` (nothing where the kernel keeps the peak).
  /// It reads /proc for every process of the job: call it at a modest interval.
  void sample_memory() const;

 private:
  void kill_and_release();
  std::shared_ptr<detail::HeldProcess> leader_;
};

/// A child running in a job of its own.
struct JobChild {
  Child child;
  Job job;  // declared last so it is dropped first: the processes die before the child is released
};

/// Starts `command` as the first process of a new kill-on-close job.
///
/// The job's holder, a small process of ours, becomes the parent of the child and the reaper of
/// every orphan among its descendants. It kills them all when the job is terminated or dropped and
/// when this program dies (also by SIGKILL); it ignores every signal that can be ignored, so a stray
/// SIGTERM cannot leave the job unwatched. A holder killed all the same (a script can kill its
/// parent) hands its orphans to this program, the reaper above it, and the job ends them: its
/// `terminate`, its count of active processes and its drop then act on them. The child joins a process group of its own
/// before exec and gets SIGKILL when its holder dies. Program lookup, environment, working folder, descriptors, the
/// terminal and start errors are as for `spawn` (process.h); a start failure leaves no job, process or descriptor
/// behind.
///
/// A Windows job can fail to take a process after it started (logged there as "assign to job failed:
/// {}"); here the holder owns the child before it runs our program, so that path does not exist. No
/// console-window flag exists either.
Result<JobChild> spawn_in_job(const Command& command);

/// Job holders started ahead of the jobs they are to hold, so that a job's start does not wait for
/// its holder's start: while one of these lives, spawn_in_job takes a holder that was started ahead
/// when one is ready, and has the next one started behind it, for up to `starts` job starts in all
/// (the most any of these asked for). A holder left unused ends once the last of these is dropped.
/// For a caller that knows that a few jobs follow each other, a build and then the program it built,
/// say: each holder then starts while the caller does other work, the one before runs its job.
class JobHoldersAhead {
 public:
  explicit JobHoldersAhead(int starts);
  JobHoldersAhead(const JobHoldersAhead&) = delete;
  JobHoldersAhead& operator=(const JobHoldersAhead&) = delete;
  ~JobHoldersAhead();
};

/// Suspends this program, as Ctrl+Z asks, with every job it runs: each job's processes are held
/// still (its cgroup frozen, or each process stopped by signal) until the program is continued
/// (SIGCONT), and then go on with it. Returns once continued. For a program that catches the
/// suspend signal (signals.h), from the thread that caught it; a job started meanwhile is held too.
void suspend_with_jobs();

/// How long `suspend_with_jobs` has held the jobs still in all, a hold going on counted up to now:
/// the steady clock less this is the time in which jobs could run.
std::chrono::steady_clock::duration jobs_held_time();

/// Waits, up to 50 rounds of 10 ms, for a terminated job to empty; the processes still active then
/// (0 when it emptied or cannot be queried).
async::awaitable<std::uint32_t> wait_job_drained(const Job& job);

}  // namespace zephrin::core::platform
