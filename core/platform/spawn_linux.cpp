// Starting a process: a Command checked and turned into execve's arrays, the steps a child takes
// before exec, and a vfork-like clone to take them in. Everything the child needs is prepared before
// the clone: the child shares our memory until exec and runs only async-signal-safe calls, since other
// threads of ours may hold locks (malloc's among them) at that moment.
#include <fcntl.h>
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/platform/process_linux.h"

// The sanitizer's header comes with the compiler's runtime, which a compiler may be installed without
// (its macro does nothing outside a sanitizer build).
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

extern char** environ;

namespace zephrin::core::platform::detail {
namespace {

[[noreturn]] void report(const ChildPlan& plan, StartStep step, int error) {
  StartFailure failure{static_cast<int>(step), error};
  ssize_t n;
  do n = ::write(plan.error_fd, &failure, sizeof failure);
  while (n < 0 && errno == EINTR);
  ::_exit(127);
}

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

/// Our environment with the command's changes applied in order.
Result<std::vector<std::string>> child_environment(const Command& command) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) env.emplace_back(*entry);
  for (const auto& [name, value] : command.env) {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name))
      return fail("invalid environment variable name \"" + name + "\"");
    if (value && has_nul(*value)) return fail("the value of environment variable " + name + " contains a NUL byte");
    std::erase_if(env, [&](const std::string& entry) {
      return entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name);
    });
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

std::optional<std::string> env_lookup(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& entry : env)
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name))
      return entry.substr(name.size() + 1);
  return std::nullopt;
}

/// The paths execve is tried with, in order: the program itself when it has a slash, else each
/// PATH entry joined with it (an empty entry is the working folder). PATH unset means execvp's
/// default.
std::vector<std::string> exec_candidates(const std::string& program, const std::optional<std::string>& path) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return {program};
  std::vector<std::string> out;
  std::string_view rest = path ? std::string_view(*path) : std::string_view("/bin:/usr/bin");
  for (;;) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (dir.empty()) out.push_back(program);
    else out.push_back(std::string(dir) + (dir.back() == '/' ? "" : "/") + program);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

int clone_entry(void* plan) { exec_child(*static_cast<const ChildPlan*>(plan)); }

/// A fork-like clone3 that starts the child in the cgroup `plan.cgroup`, so that all it starts is
/// born there; -1 where that is refused. Joining later (a write to cgroup.procs) would wait out an
/// RCU grace period, tens of milliseconds, on every start. The child gets a copy of our memory, not
/// a share: clone3 takes no entry point to run on a stack of its own.
pid_t clone_into_cgroup(const ChildPlan& plan) {
  struct clone_args args {};
  args.flags = CLONE_VFORK | CLONE_INTO_CGROUP;
  args.exit_signal = SIGCHLD;
  args.cgroup = static_cast<std::uint64_t>(plan.cgroup);
  const long pid = ::syscall(SYS_clone3, &args, sizeof args);
  if (pid == 0) exec_child(plan);
  return static_cast<pid_t>(pid);
}

}  // namespace

ExitStatus exit_status_of(int code, int status) {
  if (code == CLD_EXITED) return ExitStatus{.code = status, .signal = 0};
  return ExitStatus{.code = 128 + status, .signal = status};
}

Result<PreparedCommand> prepare_command(const Command& command) {
  PreparedCommand prepared;
  std::string program = command.program.string();
  if (has_nul(program)) return fail("the program path contains a NUL byte");
  for (const auto& arg : command.args)
    if (has_nul(arg)) return fail("a process argument contains a NUL byte");
  auto env = child_environment(command);
  if (!env) return std::unexpected(env.error());
  if (command.working_dir) {
    prepared.working_dir = command.working_dir->string();
    if (has_nul(*prepared.working_dir)) return fail("the working folder contains a NUL byte");
  }
  prepared.candidates = exec_candidates(program, env_lookup(*env, "PATH"));
  prepared.env = std::move(*env);
  prepared.args.push_back(std::move(program));
  prepared.args.insert(prepared.args.end(), command.args.begin(), command.args.end());
  return prepared;
}

CStrings::CStrings(std::vector<std::string>& strings) {
  pointers.reserve(strings.size() + 1);
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
}

Error start_error(StartStep step, int error, const Command& command) {
  switch (step) {
    case StartStep::Exec: return os_error(error);
    case StartStep::WorkingDir:
      return os_error(error).context("cannot use the working folder " + command.working_dir->string());
    case StartStep::Holder: return os_error(error).context("cannot start the job's holder process");
    default: return os_error(error).context("cannot set up the child process");
  }
}

sigset_t ignored_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGPIPE) continue;  // ignored by us for our own sake only
    struct sigaction current;
    if (::sigaction(sig, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_IGN)
      sigaddset(&set, sig);
  }
  return set;
}

int descriptor_bound() {
  struct rlimit limit {};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur) : 65536;
}

[[noreturn]] void exec_child(const ChildPlan& plan) {
  // Handlers of ours make no sense in the child (exec resets them anyway, but a signal could arrive
  // before), and nothing we ignore for our own sake may be inherited.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction action {};
    action.sa_handler = sigismember(&plan.keep_ignored, sig) == 1 ? SIG_IGN : SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
  if (plan.new_group && ::setpgid(0, 0) != 0) report(plan, StartStep::Group, errno);
  if (plan.death_signal) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report(plan, StartStep::DeathSignal, errno);
    if (::getppid() != plan.parent) ::_exit(127);  // the parent died before the signal was armed
  }
  // Sources are all >= 4 (the parent made sure), so no dup2 overwrites another source.
  for (int target = 0; target < 3; ++target)
    if (plan.stdio[target] >= 0 && ::dup2(plan.stdio[target], target) < 0) report(plan, StartStep::Stdio, errno);
  if (plan.fd3 >= 0 && ::dup2(plan.fd3, 3) < 0) report(plan, StartStep::Stdio, errno);
  // Descriptors someone opened without O_CLOEXEC must not reach the program either. Marking them
  // rather than closing keeps the error pipe usable until exec.
  const unsigned first_closed = plan.fd3 >= 0 ? 4 : 3;
  if (::close_range(first_closed, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    for (int fd = static_cast<int>(first_closed); fd < plan.max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (plan.working_dir && ::chdir(plan.working_dir) != 0) report(plan, StartStep::WorkingDir, errno);

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (plan.before_exec)
    if (const int error = plan.before_exec(); error != 0) report(plan, StartStep::Holder, error);

  // execvp's rules: keep looking past entries that do not hold the program; remember EACCES.
  int error = ENOENT;
  bool denied = false;
  for (char* const* candidate = plan.candidates; *candidate; ++candidate) {
    ::execve(*candidate, plan.argv, plan.envp);
    error = errno;
    if (error == EACCES) {
      denied = true;
    } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT) {
      report(plan, StartStep::Exec, error);
    }
  }
  report(plan, StartStep::Exec, denied ? EACCES : error);
}

pid_t clone_for_exec(const ChildPlan& plan) {
  // The child runs on this stack until exec, while this thread is suspended.
  alignas(64) char stack[64 * 1024];
  // No signal handler of ours may run in the child before it has reset them.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = plan.cgroup >= 0 ? clone_into_cgroup(plan) : -1;
  if (pid < 0)
    pid = ::clone(clone_entry, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, const_cast<ChildPlan*>(&plan));
  const int clone_error = errno;
  // Under ASan the child's frames left their redzones marked in `stack`, where later frames of this
  // thread will stand (ASan clears them itself after a vfork, but knows nothing of this clone).
  ASAN_UNPOISON_MEMORY_REGION(stack, sizeof stack);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = clone_error;
  return pid;
}

Result<pid_t> start_clone(const ChildPlan& given, const Command& command) {
  auto error_pipe = make_pipe();
  if (!error_pipe) return std::unexpected(error_pipe.error());
  if (auto r = lift(error_pipe->write); !r) return std::unexpected(r.error());
  ChildPlan plan = given;
  plan.error_fd = error_pipe->write.get();

  const pid_t pid = clone_for_exec(plan);
  if (pid < 0) return std::unexpected(os_error(errno));

  // The child has exec'd or failed by now: the pipe holds its report or reaches end of file.
  error_pipe->write.reset();
  if (auto failure = await_exec(error_pipe->read.get(), pid))
    return std::unexpected(start_error(static_cast<StartStep>(failure->step), failure->error, command));
  return pid;
}

std::optional<StartFailure> await_exec(int error_pipe, pid_t child) {
  StartFailure failure{};
  std::size_t got = 0;
  while (got < sizeof failure) {
    ssize_t n = ::read(error_pipe, reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == 0) return std::nullopt;
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (got != sizeof failure) return StartFailure{static_cast<int>(StartStep::Exec), EIO};
  return failure;
}

Result<Fd> open_pidfd(pid_t child) {
  Fd pidfd(pidfd_open(child));
  if (pidfd) return pidfd;
  int error = errno;
  ::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return std::unexpected(os_error(error));
}

Result<void> lift(Fd& fd) {
  if (!fd || fd.get() > 3) return {};
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 4);
  if (moved < 0) return std::unexpected(os_error(errno));
  fd.reset(moved);
  return {};
}

Result<StreamEnds> make_stream_ends(const Command& command) {
  StreamEnds ends;
  const Stdio modes[3] = {command.stdin_mode, command.stdout_mode, command.stderr_mode};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Null) {
      if (!ends.null_fd) {
        ends.null_fd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!ends.null_fd) return std::unexpected(os_error(errno).context("cannot open /dev/null"));
        if (auto r = lift(ends.null_fd); !r) return std::unexpected(r.error());
      }
      ends.sources[i] = ends.null_fd.get();
    } else if (modes[i] == Stdio::Pipe) {
      auto pipe = make_pipe();
      if (!pipe) return std::unexpected(pipe.error());
      ends.child_ends[i] = i == 0 ? std::move(pipe->read) : std::move(pipe->write);
      ends.parent_ends[i] = i == 0 ? std::move(pipe->write) : std::move(pipe->read);
      if (auto r = lift(ends.child_ends[i]); !r) return std::unexpected(r.error());
      ends.sources[i] = ends.child_ends[i].get();
    }
  }
  return ends;
}

}  // namespace zephrin::core::platform::detail
