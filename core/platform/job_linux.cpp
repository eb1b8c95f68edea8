#include "core/platform/job.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/platform/cgroup_linux.h"
#include "core/platform/holder_start_linux.h"
#include "core/platform/job_holder_linux.h"
#include "core/platform/orphans_linux.h"
#include "core/platform/proc_tree_linux.h"
#include "core/platform/signals.h"
#include "core/platform/tree_stop_linux.h"

namespace zephrin::core::platform {
namespace detail {
namespace {

/// Waits up to `timeout_ms` for `fd` to turn readable; false on a timeout or an error.
bool readable_within(int fd, int timeout_ms) {
  for (;;) {
    struct pollfd pfd {
      fd, POLLIN, 0
    };
    int ready = ::poll(&pfd, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

/// The process of `pidfd`, a child of ours, is stopped by a signal or held by a tracer.
bool child_stopped(int pidfd) {
  siginfo_t info{};
  return ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0 &&
         (info.si_code == CLD_STOPPED || info.si_code == CLD_TRAPPED);
}

}  // namespace

/// What holds one job still while this program is suspended: its cgroup frozen where it has one,
/// else each of its processes stopped by signal, the holder aside. Made as soon as its holder is
/// started, before the holder can start the job's first process, so that a hold that comes during
/// the start reaches that process from its first instant. Used with the live jobs' lock held.
class JobHold {
 public:
  JobHold(std::string cgroup, pid_t holder, int holder_pidfd)
      : cgroup_(std::move(cgroup)), holder_(holder), holder_pidfd_(holder_pidfd) {}

  void hold() {
    held_ = true;
    if (!cgroup_.empty()) return freeze_cgroup(cgroup_.c_str(), true);
    // During the start the first process may not be below the holder yet, or be on its way there:
    // the holder's group is stopped first. The process is in that group until it makes its own, a
    // group's stop reaches a process forked meanwhile as well, and a stopped holder forks no more.
    if (starting_ && ::kill(-holder_, SIGSTOP) == 0) holder_stopped_ = true;
    stopped_.stop(holder_, holder_pidfd_, starting_);
  }

  void release() {
    held_ = false;
    if (!cgroup_.empty()) return freeze_cgroup(cgroup_.c_str(), false);
    stopped_.resume();
    if (holder_stopped_) (void)::kill(-holder_, SIGCONT);
    holder_stopped_ = false;
  }

  /// The start is over: a hold from now on leaves the holder running, so that the job can still be
  /// ended. `in_cgroup`: the first process joined the cgroup (it could have been refused).
  void started(bool in_cgroup) {
    if (!in_cgroup && !cgroup_.empty()) {
      if (held_) freeze_cgroup(cgroup_.c_str(), false);
      cgroup_.clear();
      if (held_) hold();
    }
    starting_ = false;
  }

  /// The holder is stopped by a hold, not by the job.
  bool holds_holder() const { return holder_stopped_; }

 private:
  std::string cgroup_;  // the job's own folder, or empty
  const pid_t holder_;  // a group of its own
  const int holder_pidfd_;
  bool starting_ = true;
  bool held_ = false;
  bool holder_stopped_ = false;
  StoppedTree stopped_;
};

/// Every job of this program that has processes or is being started, so that all can be held
/// still at once.
struct LiveJobs {
  std::mutex mutex;
  std::condition_variable released;  // a hold has ended
  std::vector<JobHold*> jobs;
  std::optional<std::chrono::steady_clock::time_point> held_since;  // while they are held
  std::chrono::steady_clock::duration held_before{};                // the holds that have ended
};

/// Never destroyed: a job may end as the program exits.
LiveJobs& live_jobs() {
  static auto* jobs = new LiveJobs;
  return *jobs;
}

/// The live jobs' lock for a job's start, once no hold is in force: held until the job is noted, it
/// keeps a hold from coming between the start of a holder, which can then start the job's first
/// process at once, and the note that lets the hold reach that process.
std::unique_lock<std::mutex> lock_for_start() {
  LiveJobs& live = live_jobs();
  std::unique_lock lock(live.mutex);
  live.released.wait(lock, [&] { return !live.held_since; });
  return lock;
}

/// With the lock of `lock_for_start` held.
void note_live_job(JobHold* job) { live_jobs().jobs.push_back(job); }

/// Lets a job that goes during a hold go on, so that its end is not held up.
void forget_live_job(JobHold* job) {
  LiveJobs& live = live_jobs();
  std::lock_guard lock(live.mutex);
  std::erase(live.jobs, job);
  if (live.held_since) job->release();
}

/// Whether a hold stopped the holder of `job`.
bool holder_held(const JobHold& job) {
  std::lock_guard lock(live_jobs().mutex);
  return job.holds_holder();
}

/// The end of `job`'s start (see JobHold::started).
void end_start(JobHold& job, bool in_cgroup) {
  std::lock_guard lock(live_jobs().mutex);
  job.started(in_cgroup);
}

/// A job's first process, watched through its holder: a child of ours that reports the process's
/// end over a socket and keeps it a zombie until the job is gone.
class HeldProcess final : public ProcessState {
 public:
  HeldProcess(pid_t leader, Fd leader_pidfd, pid_t holder, Fd holder_pidfd, Fd control, std::unique_ptr<JobHold> hold)
      : ProcessState(leader),
        holder_(holder),
        leader_pidfd_(std::move(leader_pidfd)),
        holder_pidfd_(std::move(holder_pidfd)),
        control_(std::move(control)),
        hold_(std::move(hold)) {}

  ~HeldProcess() override {
    forget_live_job(hold_.get());
    // End of file tells the holder to kill and reap everything and exit. A holder that does not (it
    // was stopped, or hangs) is killed; the job's first process dies with it, and what the holder
    // held is ended below as its orphans.
    control_.reset();
    (void)pidfd_send_signal(holder_pidfd_.get(), SIGCONT);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!readable_within(holder_pidfd_.get(), 10)) {
      if (holder_stopped() || std::chrono::steady_clock::now() >= give_up) {
        kill_holder();
        break;
      }
    }
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(holder_pidfd_.get()), &info, WEXITED) != 0 && errno == EINTR) {
    }
    forget_own_child(holder_);
    // A holder that did not end everything (it was killed, or gave up on a process) left its
    // orphans to us.
    if (info.si_code != CLD_EXITED || info.si_status != 0) end_orphans_within(std::chrono::seconds(2));
  }

  Result<std::optional<ExitStatus>> poll() override {
    std::lock_guard lock(mutex_);
    if (auto read = pump_locked(); !read) return std::unexpected(read.error());
    return status_;
  }

  Result<ExitStatus> wait() override {
    for (;;) {
      auto status = poll();
      if (!status) return std::unexpected(status.error());
      if (*status) return **status;
      (void)readable_within(control_.get(), -1);
    }
  }

  Result<void> kill() override {
    {
      std::lock_guard lock(mutex_);
      if (status_) return {};
    }
    if (pidfd_send_signal(leader_pidfd_.get(), SIGKILL) != 0 && errno != ESRCH) return std::unexpected(os_error(errno));
    return {};
  }

  Result<Fd> readiness() override {
    // A descriptor of its own for Asio; every read here passes MSG_DONTWAIT, so whatever Asio does
    // to the shared file status flags does not matter.
    Fd fd(::fcntl(control_.get(), F_DUPFD_CLOEXEC, 0));
    if (!fd) return std::unexpected(os_error(errno));
    return fd;
  }

  /// Asks the holder to kill every process of the job. A holder that cannot answer (it is stopped,
  /// or does not read) is killed instead: its death hands the job to us, and the job's first process
  /// dies with it.
  Result<void> terminate() {
    if (cgroup_) cgroup_->kill();
    if (holder_exited()) {
      (void)end_orphans();  // what the holder held is ours now
      return {};
    }
    if (holder_stopped()) {
      kill_holder();
      return {};
    }
    HolderMessage message{.kind = HolderMessage::Terminate};
    std::lock_guard lock(mutex_);
    if (holder_gone_) return {};  // dying: its orphans are ended once they are ours
    for (;;) {
      ssize_t n = ::send(control_.get(), &message, sizeof message, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n == static_cast<ssize_t>(sizeof message)) return {};
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        kill_holder();  // many messages unread: it is not listening
        return {};
      }
      return std::unexpected(os_error(n < 0 ? errno : EIO).context("cannot reach the job's holder process"));
    }
  }

  /// SIGKILL to the holder: the road of a holder a script killed, taken on purpose.
  void kill_holder() { (void)pidfd_send_signal(holder_pidfd_.get(), SIGKILL); }

  /// The holder died before it told the first process's end, which is therefore unknown.
  bool holder_lost() {
    std::lock_guard lock(mutex_);
    (void)pump_locked();
    return holder_gone_ && !status_;
  }

  /// Live processes of the job now. A job found empty after its first process has ended stays empty
  /// (no live process is left to start another), so the drain after a run does not read /proc again.
  std::uint32_t scan() {
    if (emptied_.load()) return 0;
    if (cgroup_) {
      if (holder_exited()) (void)end_orphans();  // reaps what the holder left us
      return cgroup_->live_processes();
    }
    // Once the holder is gone its orphans are ours: every one left is the job's, and is ended.
    if (holder_exited()) return end_orphans().live;
    TreeScan tree = scan_tree(holder_);
    // A holder that ended as it was read had handed its children to us before it could be seen to
    // end: none is below it any more, and they are swept as orphans.
    if (tree.live == 0 && holder_exited()) return end_orphans().live;
    std::lock_guard lock(mutex_);
    if (tree.live == 0 && tree.root_listed && status_) emptied_.store(true);
    return tree.live;
  }

  /// Takes a sample of the memory of the job's live processes, unless its cgroup keeps the peak.
  void sample() {
    if (cgroup_ && cgroup_->keeps_peak_memory()) return;
    TreeScan tree = scan_tree(holder_, Measure::Memory);
    if (tree.live == 0) return;
    std::lock_guard lock(mutex_);
    sampled_memory_ = std::max(sampled_memory_.value_or(0), tree.memory_bytes);
  }

  /// Makes `cgroup`, which the first process has joined, the job's.
  void use_cgroup(JobCgroup cgroup) { cgroup_.emplace(std::move(cgroup)); }

  /// max(the cgroup's peak or the samples, the first process's own peak once it exited); nullopt
  /// when none is known.
  std::optional<std::uint64_t> peak() {
    const std::optional<std::uint64_t> kept = cgroup_ ? cgroup_->peak_memory() : std::nullopt;
    std::lock_guard lock(mutex_);
    (void)pump_locked();
    std::optional<std::uint64_t> seen = sampled_memory_;
    if (kept) seen = std::max(seen.value_or(0), *kept);
    if (!status_) return seen;
    return std::max(seen.value_or(0), exit_max_rss_);
  }

 private:
  /// The holder has ended and handed its orphans on.
  bool holder_exited() const { return readable_within(holder_pidfd_.get(), 0); }

  /// The holder is stopped (a script can stop its parent) and answers nothing until continued.
  bool holder_stopped() const { return child_stopped(holder_pidfd_.get()); }

  /// Takes what the holder has sent; only the end of the first process is expected now.
  Result<void> pump_locked() {
    while (!status_ && !holder_gone_) {
      HolderMessage message;
      ssize_t n = ::recv(control_.get(), &message, sizeof message, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) {
        holder_gone_ = true;
        // Killed (a script can kill its parent), the holder took the first process with it through
        // the death signal; the rest of the group would live on unwatched. The group's id stays
        // reserved while it has a member, so this reaches no one else.
        (void)::kill(-pid, SIGKILL);
        break;
      }
      if (n == static_cast<ssize_t>(sizeof message) && message.kind == HolderMessage::Exited) {
        status_ = exit_status_of(message.a, message.b);
        exit_max_rss_ = message.bytes;
      }
    }
    if (!status_ && holder_gone_) return fail("the job's holder process ended before the process it held");
    return {};
  }

  const pid_t holder_;
  const Fd leader_pidfd_;
  const Fd holder_pidfd_;
  Fd control_;
  std::mutex mutex_;
  std::optional<ExitStatus> status_;
  std::uint64_t exit_max_rss_ = 0;
  std::optional<std::uint64_t> sampled_memory_;
  bool holder_gone_ = false;
  std::atomic<bool> emptied_{false};
  const std::unique_ptr<JobHold> hold_;
  std::optional<JobCgroup> cgroup_;  // dropped last: it is removed once the holder has ended the job
};

namespace {

/// The job's first process as its own start announced it.
struct Announced {
  pid_t pid = 0;
  Fd pidfd;
};

/// One message from the holder's socket without blocking, and the descriptor sent with it, if any.
/// 0 at end of file; -1 with errno set when there is none yet or the read failed.
ssize_t receive(int control, HolderMessage& message, Fd& passed) {
  MessageFrame frame(message);
  const ssize_t n = ::recvmsg(control, &frame.header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (n < 0) return n;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&frame.header); c; c = CMSG_NXTHDR(&frame.header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(sizeof(int))) continue;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    passed.reset(fd);
  }
  return n;
}

/// Reads how the start went: the child announces itself before its exec, then the holder says
/// whether the exec succeeded. A holder that dies after the announcement was killed by the job
/// itself or from outside (the child may already run its own code): the start stands, and the job
/// ends as one whose holder was killed. So does one stopped after it (a script can stop its parent
/// before the holder has told of the exec): the job's end deals with a stopped holder. A holder
/// stopped by a hold of `job` is waited for.
Result<Announced> await_start(int control, int holder_pidfd, const JobHold& job, const Command& command) {
  constexpr int kStoppedCheckMs = 20;
  Announced announced;
  for (;;) {
    if (!readable_within(control, announced.pidfd ? kStoppedCheckMs : -1)) {
      if (child_stopped(holder_pidfd) && !holder_held(job)) return announced;
      continue;
    }
    HolderMessage message;
    Fd passed;
    const ssize_t n = receive(control, message, passed);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n != static_cast<ssize_t>(sizeof message)) {
      if (announced.pidfd) return announced;
      return fail("the job's holder process ended before it started the child");
    }
    if (message.kind == HolderMessage::Starting && message.a > 0 && passed && !announced.pidfd) {
      announced.pid = static_cast<pid_t>(message.a);
      announced.pidfd = std::move(passed);
    } else if (message.kind == HolderMessage::Started) {
      if (announced.pidfd && message.a == announced.pid) return announced;
      return fail("the job's first process started without announcing itself");
    } else if (message.kind == HolderMessage::StartFailed) {
      return std::unexpected(start_error(static_cast<StartStep>(message.a), message.b, command));
    }
  }
}

}  // namespace

}  // namespace detail

Job::Job(std::shared_ptr<detail::HeldProcess> leader) : leader_(std::move(leader)) {}

Job& Job::operator=(Job&& other) noexcept {
  if (this != &other) {
    kill_and_release();
    leader_ = std::move(other.leader_);
  }
  return *this;
}

Job::~Job() { kill_and_release(); }

void Job::kill_and_release() {
  if (!leader_) return;
  // The last owner of the process state waits for the holder to have ended everything.
  (void)leader_->terminate();
  leader_.reset();
}

Result<void> Job::terminate(bool sample) {
  if (!leader_) return fail("the job has no processes");
  if (sample) leader_->sample();  // what the processes hold just before they die
  return leader_->terminate();
}

void Job::kill_holder() {
  if (leader_) leader_->kill_holder();
}

bool Job::holder_lost() const { return leader_ && leader_->holder_lost(); }

Result<std::uint32_t> Job::active_processes() const {
  if (!leader_) return 0u;
  return leader_->scan();
}

Result<std::uint64_t> Job::peak_memory() const {
  if (!leader_) return fail("the job has no processes");
  // Once the first process has exited, the drain that follows its end has taken the last sample.
  if (auto exited = leader_->poll(); exited && !*exited) leader_->sample();
  return leader_->peak().value_or(0);
}

void Job::sample_memory() const {
  if (leader_) leader_->sample();
}

Result<JobChild> spawn_in_job(const Command& command) {
  auto prepared = detail::prepare_command(command);
  if (!prepared) return std::unexpected(prepared.error());
  auto cgroup = detail::JobCgroup::make();
  std::vector<std::string> holder_args =
      detail::holder_arguments(*prepared, ::getpid(), cgroup ? cgroup->folder() : std::string());
  auto ends = detail::make_stream_ends(command);
  if (!ends) return std::unexpected(ends.error());

  Result<detail::StartedHolder> holder = fail("the job's holder process could not be started");
  auto use_holder_ahead = [&] {
    auto ahead = detail::take_holder_ahead();
    if (!ahead) return false;
    if (detail::hand_start(*ahead, holder_args, prepared->env, ends->sources)) {
      holder = std::move(*ahead);
      return true;
    }
    detail::discard_holder(std::move(*ahead));
    return false;
  };
  std::unique_lock live_lock = detail::lock_for_start();
  // A holder ready ahead is taken here; one on its way is ready once the thread that starts jobs
  // comes to this start. From that long-lived thread: the holder's parent-death signal follows the
  // thread that started it.
  if (!use_holder_ahead()) {
    auto ran = detail::run_on_fork_thread([&] {
      if (use_holder_ahead()) return;
      // The holder passes its environment on to the child.
      holder = detail::start_holder(std::move(holder_args), std::move(prepared->env), ends->sources, command);
    });
    if (!ran) return std::unexpected(ran.error());
  }
  if (!holder) return std::unexpected(holder.error());
  for (auto& end : ends->child_ends) end.reset();
  ends->null_fd.reset();
  const pid_t holder_pid = holder->pid;
  Fd holder_pidfd = std::move(holder->pidfd);
  Fd control = std::move(holder->control);
  auto hold =
      std::make_unique<detail::JobHold>(cgroup ? cgroup->folder() : std::string(), holder_pid, holder_pidfd.get());
  detail::note_live_job(hold.get());
  live_lock.unlock();

  auto reap_holder = [&] {
    detail::forget_live_job(hold.get());
    control.reset();
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(holder_pidfd.get()), &info, WEXITED) != 0 && errno == EINTR) {
    }
    detail::forget_own_child(holder_pid);
  };
  auto leader = detail::await_start(control.get(), holder_pidfd.get(), *hold, command);
  if (!leader) {
    reap_holder();
    return std::unexpected(leader.error());
  }
  detail::JobHold& job_hold = *hold;
  auto state = std::make_shared<detail::HeldProcess>(leader->pid, std::move(leader->pidfd), holder_pid,
                                                     std::move(holder_pidfd), std::move(control), std::move(hold));
  // A cgroup the process could not join is left to the holder's fallback: its own reaping.
  const bool in_cgroup = cgroup && cgroup->holds(leader->pid);
  if (in_cgroup) state->use_cgroup(std::move(*cgroup));
  detail::end_start(job_hold, in_cgroup);
  JobChild started;
  started.job = Job(state);
  started.child = Child(std::move(state));
  started.child.stdin_pipe = std::move(ends->parent_ends[0]);
  started.child.stdout_pipe = std::move(ends->parent_ends[1]);
  started.child.stderr_pipe = std::move(ends->parent_ends[2]);
  return started;
}

void suspend_with_jobs() {
  detail::LiveJobs& live = detail::live_jobs();
  {
    std::lock_guard lock(live.mutex);
    live.held_since = std::chrono::steady_clock::now();
    for (auto* job : live.jobs) job->hold();
  }
  suspend_this_process();
  std::lock_guard lock(live.mutex);
  for (auto* job : live.jobs) job->release();
  live.held_before += std::chrono::steady_clock::now() - *live.held_since;
  live.held_since.reset();
  live.released.notify_all();
}

std::chrono::steady_clock::duration jobs_held_time() {
  detail::LiveJobs& live = detail::live_jobs();
  std::lock_guard lock(live.mutex);
  return live.held_before + (live.held_since ? std::chrono::steady_clock::now() - *live.held_since
                                             : std::chrono::steady_clock::duration::zero());
}

}  // namespace zephrin::core::platform
