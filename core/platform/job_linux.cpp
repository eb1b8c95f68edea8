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
#include <cstdio>
#include <string_view>

#include "core/platform/job_holder_linux.h"

namespace zephrin::core::platform {
namespace detail {
namespace {

/// Reads a small /proc file whole; empty when it is gone (the process ended meanwhile).
std::string_view read_small(const char* path, char* buffer, std::size_t size) {
  Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd.get(), buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return {buffer, got};
}

/// The children of every thread of `pid`; false when its threads could not be listed.
bool append_children(pid_t pid, std::vector<pid_t>& out) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task", pid);
  DIR* tasks = ::opendir(path);
  if (!tasks) return false;
  char buffer[4096];
  while (struct dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] < '1' || task->d_name[0] > '9') continue;
    std::snprintf(path, sizeof path, "/proc/%d/task/%.20s/children", pid, task->d_name);
    std::string_view rest = read_small(path, buffer, sizeof buffer);
    while (!rest.empty()) {
      auto space = rest.find(' ');
      auto word = rest.substr(0, space);
      pid_t child = 0;
      if (std::from_chars(word.data(), word.data() + word.size(), child).ec == std::errc() && child > 0)
        out.push_back(child);
      if (space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
  }
  ::closedir(tasks);
  return true;
}

/// Live processes below `root` and the sum of their resident sets, from /proc. Reads only the job's
/// own entries: a job whose processes have all exited costs one look at the holder's children.
struct TreeScan {
  std::uint32_t live = 0;
  std::uint64_t rss_bytes = 0;
  /// The root's children could be listed; without that, `live` says nothing.
  bool root_listed = false;
};

TreeScan scan_tree(pid_t root) {
  static const long page_size = ::sysconf(_SC_PAGESIZE);
  TreeScan scan;
  std::vector<pid_t> pending;
  scan.root_listed = append_children(root, pending);
  char path[64];
  char buffer[1024];
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    // "pid (comm) state ...": comm may hold spaces and parentheses, so look after the last ')'.
    std::string_view stat = read_small(path, buffer, sizeof buffer);
    auto close = stat.rfind(')');
    if (close == std::string_view::npos || close + 2 >= stat.size()) continue;
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x') continue;  // a dead process has no children left
    ++scan.live;
    std::snprintf(path, sizeof path, "/proc/%d/statm", pid);
    std::string_view statm = read_small(path, buffer, sizeof buffer);
    if (auto space = statm.find(' '); space != std::string_view::npos) {
      std::uint64_t pages = 0;
      auto rss = statm.substr(space + 1);
      std::from_chars(rss.data(), rss.data() + rss.size(), pages);
      scan.rss_bytes += pages * static_cast<std::uint64_t>(page_size);
    }
    append_children(pid, pending);
  }
  return scan;
}

/// Waits up to `timeout_ms` for `fd` to turn readable; false on a timeout or an error.
bool readable_within(int fd, int timeout_ms) {
  for (;;) {
    struct pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

}  // namespace

/// A job's first process, watched through its holder: a child of ours that reports the process's
/// end over a socket and keeps it a zombie until the job is gone.
class HeldProcess final : public ProcessState {
 public:
  HeldProcess(pid_t leader, Fd leader_pidfd, pid_t holder, Fd holder_pidfd, Fd control)
      : ProcessState(leader),
        holder_(holder),
        leader_pidfd_(std::move(leader_pidfd)),
        holder_pidfd_(std::move(holder_pidfd)),
        control_(std::move(control)) {}

  ~HeldProcess() override {
    // End of file tells the holder to kill and reap everything and exit. A holder that does not (it
    // was stopped, or hangs) is killed; the job's first process dies with it.
    control_.reset();
    (void)pidfd_send_signal(holder_pidfd_.get(), SIGCONT);
    if (!readable_within(holder_pidfd_.get(), 5000)) (void)pidfd_send_signal(holder_pidfd_.get(), SIGKILL);
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(holder_pidfd_.get()), &info, WEXITED) != 0 && errno == EINTR) {
    }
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

  /// Asks the holder to kill every process of the job.
  Result<void> terminate() {
    HolderMessage message{.kind = HolderMessage::Terminate};
    std::lock_guard lock(mutex_);
    if (holder_gone_) return fail("the job's holder process has ended");
    for (;;) {
      ssize_t n = ::send(control_.get(), &message, sizeof message, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n == static_cast<ssize_t>(sizeof message)) return {};
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        ::poll(nullptr, 0, 1);  // the holder reads fast; this only yields
        continue;
      }
      return std::unexpected(os_error(n < 0 ? errno : EIO).context("cannot reach the job's holder process"));
    }
  }

  /// Live processes of the job now; keeps their resident memory as a sample. A job found empty
  /// after its first process has ended stays empty (no live process is left to start another), so
  /// the drain after a run does not read /proc again.
  std::uint32_t scan() {
    if (emptied_.load()) return 0;
    TreeScan tree = scan_tree(holder_);
    std::lock_guard lock(mutex_);
    if (tree.live > 0) sampled_rss_ = std::max(sampled_rss_.value_or(0), tree.rss_bytes);
    else if (tree.root_listed && status_) emptied_.store(true);
    return tree.live;
  }

  /// max(samples, the first process's own peak once it exited); nullopt when neither is known.
  std::optional<std::uint64_t> peak() {
    std::lock_guard lock(mutex_);
    (void)pump_locked();
    if (!status_) return sampled_rss_;
    return std::max(sampled_rss_.value_or(0), exit_max_rss_);
  }

 private:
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
  std::optional<std::uint64_t> sampled_rss_;
  bool holder_gone_ = false;
  std::atomic<bool> emptied_{false};
};

namespace {

/// Reads the holder's first word: the child's pid, or why it could not be started.
Result<pid_t> await_start(int control, const Command& command) {
  for (;;) {
    (void)readable_within(control, -1);
    HolderMessage message;
    ssize_t n = ::recv(control, &message, sizeof message, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n != static_cast<ssize_t>(sizeof message)) return fail("the job's holder process ended before it started the child");
    if (message.kind == HolderMessage::Started && message.a > 0) return static_cast<pid_t>(message.a);
    if (message.kind == HolderMessage::StartFailed)
      return std::unexpected(start_error(static_cast<StartStep>(message.a), message.b, command));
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

Result<void> Job::terminate() {
  if (!leader_) return fail("the job has no processes");
  (void)leader_->scan();  // what the processes hold just before they die
  return leader_->terminate();
}

Result<std::uint32_t> Job::active_processes() const {
  if (!leader_) return 0u;
  return leader_->scan();
}

Result<std::uint64_t> Job::peak_memory() const {
  if (!leader_) return fail("the job has no processes");
  // Once the first process has exited, the drain that follows its end has taken the last sample.
  if (auto exited = leader_->poll(); exited && !*exited) (void)leader_->scan();
  return leader_->peak().value_or(0);
}

Result<JobChild> spawn_in_job(const Command& command) {
  auto prepared = detail::prepare_command(command);
  if (!prepared) return std::unexpected(prepared.error());
  std::vector<std::string> holder_args = detail::holder_arguments(*prepared, ::getpid());
  std::vector<std::string> holder_program = detail::holder_programs();
  detail::CStrings argv(holder_args), candidates(holder_program), envp(prepared->env);
  auto ends = detail::make_stream_ends(command);
  if (!ends) return std::unexpected(ends.error());
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0)
    return std::unexpected(os_error(errno).context("cannot make the job's socket"));
  Fd control(sockets[0]), holder_end(sockets[1]);
  if (auto r = detail::lift(holder_end); !r) return std::unexpected(r.error());

  detail::ChildPlan plan;
  plan.argv = argv.pointers.data();
  plan.envp = envp.pointers.data();  // the holder passes its environment on to the child
  plan.candidates = candidates.pointers.data();
  for (int i = 0; i < 3; ++i) plan.stdio[i] = ends->sources[i];
  plan.fd3 = holder_end.get();
  plan.keep_ignored = detail::ignored_signals();
  plan.max_fd = detail::descriptor_bound();
  // From the long-lived thread: the holder's parent-death signal follows the thread that started it.
  Result<pid_t> holder = fail("the job's holder process could not be started");
  auto ran = detail::run_on_fork_thread([&] { holder = detail::start_clone(plan, command); });
  if (!ran) return std::unexpected(ran.error());
  if (!holder) return std::unexpected(holder.error().context("cannot start the job's holder process"));
  auto opened = detail::open_pidfd(*holder);
  if (!opened) return std::unexpected(opened.error());
  Fd holder_pidfd = std::move(*opened);
  holder_end.reset();
  for (auto& end : ends->child_ends) end.reset();
  ends->null_fd.reset();

  auto reap_holder = [&] {
    control.reset();
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(holder_pidfd.get()), &info, WEXITED) != 0 && errno == EINTR) {
    }
  };
  auto leader = detail::await_start(control.get(), command);
  if (!leader) {
    reap_holder();
    return std::unexpected(leader.error());
  }
  // The holder keeps the process unreaped, so this pid names it for as long as the job lives.
  Fd leader_pidfd(detail::pidfd_open(*leader));
  if (!leader_pidfd) {
    Error error = os_error(errno);
    reap_holder();
    return std::unexpected(error);
  }
  auto state = std::make_shared<detail::HeldProcess>(*leader, std::move(leader_pidfd), *holder,
                                                     std::move(holder_pidfd), std::move(control));
  JobChild started;
  started.job = Job(state);
  started.child = Child(std::move(state));
  started.child.stdin_pipe = std::move(ends->parent_ends[0]);
  started.child.stdout_pipe = std::move(ends->parent_ends[1]);
  started.child.stderr_pipe = std::move(ends->parent_ends[2]);
  return started;
}

}  // namespace zephrin::core::platform
