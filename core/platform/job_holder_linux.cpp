// The job holder process. Started from another program of ours, it runs before anything else of that
// program (a constructor that looks at argv[0]); it stays single-threaded and never returns.
#include "core/platform/job_holder_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/platform/cgroup_linux.h"
#include "core/platform/proc_tree_linux.h"

namespace zephrin::core::platform::detail {

const char kHolderProgramName[] = "zephrin-job-holder";

const std::vector<std::string>& holder_programs() {
  static const std::vector<std::string> programs = [] {
    std::vector<std::string> out;
    char self[PATH_MAX];
    // A program file replaced since we started still names its folder, with " (deleted)" after it.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof self) {
      const std::string_view path(self, static_cast<std::size_t>(n));
      if (auto slash = path.rfind('/'); slash != std::string_view::npos)
        out.push_back(std::string(path.substr(0, slash + 1)) + kHolderProgramName);
    }
    out.push_back("/proc/self/exe");
    return out;
  }();
  return programs;
}

std::vector<std::string> holder_arguments(const PreparedCommand& prepared, pid_t parent, const std::string& cgroup) {
  std::vector<std::string> out{kHolderProgramName, std::to_string(parent),
                               prepared.working_dir ? "+" + *prepared.working_dir : "-"};
  for (const auto* list : {&prepared.candidates, &prepared.args}) {
    out.push_back(std::to_string(list->size()));
    out.insert(out.end(), list->begin(), list->end());
  }
  if (!cgroup.empty()) out.push_back(cgroup);
  return out;
}

namespace {

/// Marks a holder started ahead of its job, in place of the child's working folder.
constexpr char kAheadMark[] = "=";

/// Signals 1 to 64, one bit each: as many as Linux has.
constexpr int kMaskedSignals = 64;

}  // namespace

std::vector<std::string> holder_ahead_arguments(pid_t parent) {
  return {kHolderProgramName, std::to_string(parent), kAheadMark};
}

// NUL-terminated words: the ignored signals' mask, the argv's count and words, then the environment.
std::string start_request(const std::vector<std::string>& holder_args, const std::vector<std::string>& env,
                          const sigset_t& ignored) {
  std::uint64_t mask = 0;
  for (int sig = 1; sig <= kMaskedSignals && sig < NSIG; ++sig)
    if (sigismember(&ignored, sig) == 1) mask |= std::uint64_t{1} << (sig - 1);
  std::string out;
  for (const std::string& word : {std::to_string(mask), std::to_string(holder_args.size())}) out.append(word) += '\0';
  for (const auto* list : {&holder_args, &env})
    for (const std::string& word : *list) out.append(word) += '\0';
  return out;
}

namespace {

using Clock = std::chrono::steady_clock;

/// The child's start as the holder's argv gives it.
struct HolderArgs {
  pid_t parent = 0;
  const char* working_dir = nullptr;
  std::vector<char*> candidates, argv;  // each null-terminated
  const char* cgroup = nullptr;
};

template <class T>
bool parse_number(const char* text, T& out) {
  const std::string_view view(text);
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), out);
  return ec == std::errc() && end == view.data() + view.size();
}

std::optional<HolderArgs> parse_arguments(int argc, char** argv) {
  HolderArgs args;
  if (argc < 3 || !parse_number(argv[1], args.parent) || args.parent <= 0) return std::nullopt;
  if (argv[2][0] == '+') args.working_dir = argv[2] + 1;
  else if (std::strcmp(argv[2], "-") != 0) return std::nullopt;
  int next = 3;
  for (auto* list : {&args.candidates, &args.argv}) {
    std::size_t count = 0;
    if (next >= argc || !parse_number(argv[next++], count) || count > static_cast<std::size_t>(argc - next))
      return std::nullopt;
    list->assign(argv + next, argv + next + count);
    list->push_back(nullptr);
    next += static_cast<int>(count);
  }
  if (next + 1 == argc) args.cgroup = argv[next++];
  if (next != argc || args.argv.size() < 2) return std::nullopt;
  return args;
}

void wake(int) {}  // only interrupts ppoll

bool send_message(const HolderMessage& message) {
  ssize_t n;
  do n = ::send(kHolderControlFd, &message, sizeof message, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof message);
}

/// Our children, zombies included; one thread, so one list.
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  const std::string text = read_kernel_file("/proc/thread-self/children").value_or("");
  std::string_view rest(text);
  while (!rest.empty()) {
    auto space = rest.find(' ');
    pid_t pid = 0;
    auto word = rest.substr(0, space);
    if (std::from_chars(word.data(), word.data() + word.size(), pid).ec == std::errc() && pid > 0) out.push_back(pid);
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return out;
}

class Holder {
 public:
  Holder(pid_t parent, pid_t leader, const char* cgroup) : parent_(parent), leader_(leader), cgroup_(cgroup) {}

  [[noreturn]] void serve(const sigset_t& waiting) {
    for (;;) {
      reap();
      if (terminating_) kill_all();
      struct timespec busy {
        0, 5'000'000
      };  // children of killed processes come to us without a signal
      struct pollfd control {
        kHolderControlFd, POLLIN, 0
      };
      int ready = ::ppoll(&control, 1, terminating_ && has_children_left() ? &busy : nullptr, &waiting);
      if (ready < 0) {
        if (errno == EINTR && ::getppid() == parent_) continue;
        finish();
      }
      if (ready == 0) continue;
      HolderMessage message;
      ssize_t n = ::recv(kHolderControlFd, &message, sizeof message, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) finish();  // the owner dropped the job, or died
      if (n == static_cast<ssize_t>(sizeof message) && message.kind == HolderMessage::Terminate) terminating_ = true;
    }
  }

  /// Kills and reaps everything, then exits; gives up on processes that will not die in time.
  [[noreturn]] void finish() {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    const sigset_t none = [] {
      sigset_t set;
      sigemptyset(&set);
      return set;
    }();
    for (;;) {
      kill_all();
      reap();
      if (!has_children_left() || Clock::now() >= deadline) break;
      struct timespec pause {
        0, 2'000'000
      };
      ::ppoll(nullptr, 0, &pause, &none);
    }
    for (pid_t child : children()) {
      siginfo_t info{};
      ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG);
    }
    // What would not die is handed to the owner, which ends it when we did not.
    const bool left = has_children_left();
    if (cgroup_ && !left) (void)remove_cgroup(cgroup_);
    ::_exit(left ? 1 : 0);
  }

 private:
  /// Reaps every dead child but the leader, which stays a zombie so that its pid and group id stay
  /// ours; tells the owner of the leader's end once.
  void reap() {
    for (pid_t child : children()) {
      siginfo_t info{};
      if (child != leader_) {
        ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG);
        continue;
      }
      if (leader_reported_) continue;
      struct rusage usage {};
      // The raw call: glibc's waitid does not pass the rusage that Linux fills in.
      if (::syscall(SYS_waitid, P_PID, leader_, &info, WEXITED | WNOHANG | WNOWAIT, &usage) != 0 ||
          info.si_pid != leader_)
        continue;
      leader_reported_ = true;
      HolderMessage message{.kind = HolderMessage::Exited, .a = info.si_code, .b = info.si_status};
      message.bytes = static_cast<std::uint64_t>(usage.ru_maxrss > 0 ? usage.ru_maxrss : 0) * 1024;  // KiB
      (void)send_message(message);
    }
  }

  /// Whether anything but the leader's zombie is ours or in the job's cgroup, read after a reap. A
  /// child that died since is still listed: what it handed on as it died, which is ours by then, is
  /// never missed, as it would be by a list of live children read before it died.
  bool has_children_left() {
    for (pid_t child : children())
      if (!(child == leader_ && leader_reported_)) return true;
    return cgroup_ && cgroup_populated(cgroup_);
  }

  /// SIGKILL to the leader's group and to every child of ours with its group. Only our own children
  /// are named by pid (nobody else can reap them, so their pids cannot be reused meanwhile). Without
  /// a cgroup the processes below them are killed first, through pidfds: peeled one generation a
  /// round as they come to us, a chain that forks on other cores would outgrow the rounds.
  void kill_all() {
    if (cgroup_) kill_cgroup(cgroup_);
    ::kill(-leader_, SIGKILL);
    std::vector<pid_t> ours = children();
    std::erase_if(ours, [&](pid_t child) { return child == leader_ && leader_reported_; });
    if (!cgroup_) kill_below(ours, kKilledBelowPerRound);
    for (pid_t child : ours) {
      ::kill(child, SIGKILL);
      if (::getpgid(child) == child) ::kill(-child, SIGKILL);
    }
  }

  /// Each holds a pidfd until the round's kill: well inside the default limit of open files.
  static constexpr std::size_t kKilledBelowPerRound = 512;

  const pid_t parent_;
  const pid_t leader_;
  const char* const cgroup_;  // the job's own, or null
  bool leader_reported_ = false;
  bool terminating_ = false;
};

/// Ignores `sig` through the system call itself: glibc refuses the two real-time signals it keeps
/// for its threads, whose default would still end us.
void ignore_signal(int sig) {
  struct {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
  } action{SIG_IGN, 0, nullptr, 0};
  ::syscall(SYS_rt_sigaction, sig, &action, nullptr, sizeof action.mask);
}

/// Signals: the ones that wake us get a handler and are let through only inside ppoll; every other
/// one that can be ignored is, so only SIGKILL can take the job's watch away.
sigset_t take_signals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = wake;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    if (sig == SIGCHLD || sig == SIGUSR1) ::sigaction(sig, &action, nullptr);
    else ignore_signal(sig);
  }
  sigset_t blocked, waiting;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGCHLD);
  sigaddset(&blocked, SIGUSR1);
  ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
  sigemptyset(&waiting);
  return waiting;
}

/// The child's last step before exec (a step of `exec_child`, so async-signal-safe only): tells the
/// owner its pid, with a pidfd of itself, which names it whoever reaps it later.
int announce_start() {
  const auto self = static_cast<pid_t>(::syscall(SYS_getpid));
  Fd pidfd(pidfd_open(self));
  if (!pidfd) return errno;
  HolderMessage message{.kind = HolderMessage::Starting, .a = self};
  MessageFrame frame(message);
  struct cmsghdr* rights = CMSG_FIRSTHDR(&frame.header);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  const int fd = pidfd.get();
  std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
  ssize_t n;
  do n = ::sendmsg(kHolderControlFd, &frame.header, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof message)) return 0;
  return n < 0 ? errno : EIO;
}

[[noreturn]] void fail_start(StartStep step, int error) {
  (void)send_message({.kind = HolderMessage::StartFailed, .a = static_cast<std::int32_t>(step), .b = error});
  ::_exit(0);
}

/// A child's start as the owner's `Start` message brought it to a holder started ahead; the words
/// point into `text`.
struct PassedStart {
  std::string text;
  std::vector<char*> args;  // the holder's argv as holder_arguments gives it, then null
  std::vector<char*> env;   // then null
  sigset_t ignored{};
  Fd stdio[3];
};

/// The words of a start request (start_request); false where it is not one.
bool parse_request(PassedStart& start) {
  std::vector<char*> words;
  for (std::size_t at = 0; at < start.text.size();) {
    const std::size_t end = start.text.find('\0', at);
    if (end == std::string::npos) return false;
    words.push_back(start.text.data() + at);
    at = end + 1;
  }
  std::uint64_t mask = 0;
  std::size_t argc = 0;
  if (words.size() < 2 || !parse_number(words[0], mask) || !parse_number(words[1], argc) || argc > words.size() - 2)
    return false;
  sigemptyset(&start.ignored);
  for (int sig = 1; sig <= kMaskedSignals && sig < NSIG; ++sig)
    if ((mask >> (sig - 1)) & 1) sigaddset(&start.ignored, sig);
  start.args.assign(words.begin() + 2, words.begin() + 2 + static_cast<std::ptrdiff_t>(argc));
  start.args.push_back(nullptr);
  start.env.assign(words.begin() + 2 + static_cast<std::ptrdiff_t>(argc), words.end());
  start.env.push_back(nullptr);
  return true;
}

/// The whole of a start request's file, read from its start: the owner's writes left the shared
/// offset at its end. False where it cannot be read or is larger than any start can be.
bool read_request(int file, std::string& text) {
  constexpr off_t kLargest = off_t{64} << 20;
  struct stat status {};
  if (::fstat(file, &status) != 0 || status.st_size < 0 || status.st_size > kLargest) return false;
  text.resize(static_cast<std::size_t>(status.st_size));
  for (std::size_t got = 0; got < text.size();) {
    const ssize_t n = ::pread(file, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

/// Waits for the owner's `Start`. Ends the holder, which then holds nothing, when the owner closes the
/// socket or dies first; false when the message is not a start.
bool receive_start(pid_t parent, const sigset_t& waiting, PassedStart& start) {
  for (;;) {
    struct pollfd control {
      kHolderControlFd, POLLIN, 0
    };
    if (::ppoll(&control, 1, nullptr, &waiting) < 0) {
      if (errno == EINTR && ::getppid() == parent) continue;
      ::_exit(0);
    }
    HolderMessage message;
    MessageFrame frame(message, kMaxPassedFds);
    const ssize_t n = ::recvmsg(kHolderControlFd, &frame.header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) ::_exit(0);
    std::vector<Fd> passed;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&frame.header); c; c = CMSG_NXTHDR(&frame.header, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        passed.emplace_back(fd);
      }
    }
    if (n != static_cast<ssize_t>(sizeof message) || message.kind != HolderMessage::Start ||
        passed.size() != kMaxPassedFds || (frame.header.msg_flags & MSG_CTRUNC) != 0)
      return false;
    if (!read_request(passed[3].get(), start.text) || !parse_request(start)) return false;
    for (int i = 0; i < 3; ++i) {
      start.stdio[i] = std::move(passed[static_cast<std::size_t>(i)]);
      if (!lift(start.stdio[i])) return false;  // a source must not stand where the child's streams go
    }
    return true;
  }
}

}  // namespace

[[noreturn]] void holder_main(int argc, char** argv) {
  struct stat control {};
  if (::fstat(kHolderControlFd, &control) != 0 || !S_ISSOCK(control.st_mode)) ::_exit(127);
  ::fcntl(kHolderControlFd, F_SETFD, FD_CLOEXEC);
  // Started ahead, the holder learns the child's start only once the owner sends it.
  pid_t parent = 0;
  const bool ahead = argc == 3 && std::strcmp(argv[2], kAheadMark) == 0;
  if (ahead && (!parse_number(argv[1], parent) || parent <= 0)) fail_start(StartStep::Holder, EINVAL);
  auto args = ahead ? std::nullopt : parse_arguments(argc, argv);
  if (!ahead && !args) fail_start(StartStep::Holder, EINVAL);
  if (args) parent = args->parent;
  ::prctl(PR_SET_NAME, "zephrin-job", 0, 0, 0);

  // What the owner ignored is what the child keeps ignoring; our own dispositions come after.
  const sigset_t inherited_ignored = ignored_signals();
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) fail_start(StartStep::Holder, errno);
  const sigset_t waiting = take_signals();
  // Sent also when the owner's starting thread ends while it lives on: hence the getppid checks.
  if (::prctl(PR_SET_PDEATHSIG, SIGUSR1, 0, 0, 0) != 0) fail_start(StartStep::Holder, errno);
  if (::getppid() != parent) ::_exit(0);

  PassedStart passed;
  if (ahead) {
    if (!receive_start(parent, waiting, passed)) fail_start(StartStep::Holder, EINVAL);
    args = parse_arguments(static_cast<int>(passed.args.size() - 1), passed.args.data());
    if (!args || args->parent != parent) fail_start(StartStep::Holder, EINVAL);
  }
  auto error_pipe = make_pipe();
  if (!error_pipe) fail_start(StartStep::Holder, error_pipe.error().os_code);
  ChildPlan plan;
  plan.argv = args->argv.data();
  plan.envp = ahead ? passed.env.data() : environ;  // the child's, given to us
  plan.candidates = args->candidates.data();
  plan.working_dir = args->working_dir;
  for (int i = 0; i < 3; ++i) plan.stdio[i] = passed.stdio[i].get();  // none: our own streams are the child's
  plan.error_fd = error_pipe->write.get();
  plan.death_signal = true;
  plan.parent = ::getpid();
  plan.keep_ignored = ahead ? passed.ignored : inherited_ignored;
  plan.max_fd = descriptor_bound();
  plan.before_exec = announce_start;
  Fd cgroup(args->cgroup ? ::open(args->cgroup, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
  plan.cgroup = cgroup.get();
  // As every start of ours, a clone that shares our memory until exec: a fork would copy our page
  // tables only for the exec to drop them, which where a hypervisor keeps page tables costs more than
  // all the rest of a job's start. Started in the job's cgroup, it gets a copy of this small
  // program's memory instead.
  const pid_t leader = clone_for_exec(plan);
  if (leader < 0) fail_start(StartStep::Holder, errno);
  error_pipe->write.reset();
  cgroup.reset();
  // The standard streams are the child's: holding them would keep its readers from end of file. A
  // holder started ahead has the null device as its own already.
  for (Fd& stream : passed.stdio) stream.reset();
  if (Fd null(ahead ? -1 : ::open("/dev/null", O_RDWR | O_CLOEXEC)); null)
    for (int fd = 0; fd < 3; ++fd) ::dup2(null.get(), fd);

  if (auto failure = await_exec(error_pipe->read.get(), leader))
    fail_start(static_cast<StartStep>(failure->step), failure->error);
  Holder holder(args->parent, leader, args->cgroup);
  if (!send_message({.kind = HolderMessage::Started, .a = leader})) holder.finish();
  holder.serve(waiting);
}

namespace {

// Runs before the program's own static objects are made; glibc passes argc, argv and envp.
[[gnu::constructor(101)]] void become_holder_when_asked(int argc, char** argv, char**) {
  if (argc > 0 && argv && argv[0] && std::strcmp(argv[0], kHolderProgramName) == 0) holder_main(argc, argv);
}

}  // namespace
}  // namespace zephrin::core::platform::detail
