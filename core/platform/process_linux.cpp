/*
 * Starts a child, then watches, kills and reaps it through a pidfd. Child is a thin handle on a
 * shared state; the state's waits read the exit status without reaping, and its destructor does
 * the reaping once the last owner lets go. A status once read is cached under a mutex, and later
 * waits and kills answer from it. Starting and reaping also keep the set of own children up to
 * date, so that an orphan sweep leaves these processes alone.
 */
#include "core/platform/process.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/platform/orphans_linux.h"
#include "core/platform/process_linux.h"

namespace zephrin::core::platform {
namespace detail {

// The kill comes first, or the wait could block for as long as the process cares to run. The pid
// is forgotten after the reap: a zombie already forgotten would look like an orphan to a sweep.
DirectProcess::~DirectProcess() {
  (void)kill();
  siginfo_t info{};
  while (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) != 0 && errno == EINTR) {
  }
  forget_own_child(pid);
}

// With flags 0 this blocks until the exit; with WNOHANG it gives nullopt while the process runs.
// The mutex is not held across waitid, so a kill from another thread can get through during a
// blocking wait. Two waiters may both store the status, which is harmless as both read the same
// zombie.
Result<std::optional<ExitStatus>> DirectProcess::wait_with(int flags) {
  {
    std::lock_guard lock(mutex_);
    if (status_) return status_;
  }
  siginfo_t info;
  for (;;) {
    // Cleared so that a si_pid of 0 after a successful call reliably means that nothing has exited
    // yet.
    std::memset(&info, 0, sizeof info);
    // WNOWAIT keeps the process a zombie until the last owner reaps it.
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOWAIT | flags) == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN && (flags & WNOHANG)) return std::nullopt;
    return std::unexpected(os_error(errno));
  }
  if (info.si_pid == 0) return std::nullopt;  // WNOHANG and still running
  ExitStatus status = exit_status_of(info.si_code, info.si_status);
  std::lock_guard lock(mutex_);
  status_ = status;
  return status;
}

Result<ExitStatus> DirectProcess::wait() {
  for (;;) {
    auto status = wait_with(0);
    if (!status) return std::unexpected(status.error());
    if (*status) return **status;
  }
}

Result<void> DirectProcess::kill() {
  {
    std::lock_guard lock(mutex_);
    if (status_) return {};
  }
  // ESRCH means the process is already gone, which is what the caller wanted.
  if (pidfd_send_signal(pidfd_.get(), SIGKILL) != 0 && errno != ESRCH) return std::unexpected(os_error(errno));
  return {};
}

Result<Fd> DirectProcess::readiness() {
  // A pidfd of its own: Asio may make its descriptor non-blocking, which must not reach the one
  // the blocking wait uses.
  Fd fd(pidfd_open(pid));
  if (!fd) return std::unexpected(os_error(errno));
  return fd;
}

}  // namespace detail

Child::Child(std::shared_ptr<detail::ProcessState> state) : state_(std::move(state)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // Killed explicitly, because a Job may share the state and keep it alive after this handle
    // lets go.
    if (state_) (void)state_->kill();
    state_ = std::move(other.state_);
    stdin_pipe = std::move(other.stdin_pipe);
    stdout_pipe = std::move(other.stdout_pipe);
    stderr_pipe = std::move(other.stderr_pipe);
  }
  return *this;
}

Child::~Child() {
  if (state_) (void)state_->kill();
}

ProcessId Child::pid() const { return state_ ? static_cast<ProcessId>(state_->pid) : 0; }

Result<ExitStatus> Child::wait() {
  if (!state_) return fail("no process to wait for");
  return state_->wait();
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (!state_) return fail("no process to wait for");
  return state_->poll();
}

Result<void> Child::kill() {
  if (!state_) return fail("no process to kill");
  return state_->kill();
}

async::awaitable<Result<ExitStatus>> Child::async_wait() {
  namespace asio = async::asio;
  auto state = state_;  // the process stays ours for as long as we wait
  if (!state) co_return std::unexpected(Error{"no process to wait for"});
  // A process that has already exited is answered here, without opening a descriptor or
  // suspending.
  auto status = state->poll();
  if (!status) co_return std::unexpected(status.error());
  if (*status) co_return **status;
  try {
    auto fd = state->readiness();
    if (!fd) co_return std::unexpected(fd.error());
    auto executor = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor readable(executor);
    boost::system::error_code assigned;
    readable.assign(fd->get(), assigned);
    // On failure the descriptor still belongs to `fd`, which closes it on return; release() must
    // therefore come after this check.
    if (assigned) co_return std::unexpected(os_error(assigned.value()));
    (void)fd->release();  // the descriptor object closes it now
    for (;;) {
      auto [ec] =
          co_await readable.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted) co_return std::unexpected(os_error(ECANCELED));
      if (ec) co_return std::unexpected(os_error(ec.value()));
      // Readiness carries no exit status, so it is read here; if there is none yet, the loop waits
      // again.
      status = state->poll();
      if (!status) co_return std::unexpected(status.error());
      if (*status) co_return **status;
    }
  } catch (const boost::system::system_error& e) {
    // Asio can also report cancellation by throwing from a co_await, so both paths map to
    // ECANCELED.
    if (e.code() == asio::error::operation_aborted) co_return std::unexpected(os_error(ECANCELED));
    co_return std::unexpected(os_error(e.code().value()));
  } catch (const std::exception& e) {
    co_return std::unexpected(Error{e.what()});
  }
}

Result<Child> spawn(const Command& command) {
  auto prepared = detail::prepare_command(command);
  if (!prepared) return std::unexpected(prepared.error());
  // The plan below holds raw pointers into these arrays and into `prepared`, so they must outlive
  // start_clone.
  detail::CStrings argv(prepared->args), envp(prepared->env), candidates(prepared->candidates);
  auto ends = detail::make_stream_ends(command);
  if (!ends) return std::unexpected(ends.error());

  detail::ChildPlan plan;
  plan.argv = argv.pointers.data();
  plan.envp = envp.pointers.data();
  plan.candidates = candidates.pointers.data();
  plan.working_dir = prepared->working_dir ? prepared->working_dir->c_str() : nullptr;
  for (int i = 0; i < 3; ++i) plan.stdio[i] = ends->sources[i];
  plan.keep_ignored = detail::ignored_signals();
  plan.max_fd = detail::descriptor_bound();
  // Taken before the start: a sweep that ran between the start and the note would find an unknown
  // child and kill it.
  auto own_children = detail::own_children_lock();
  auto pid = detail::start_clone(plan, command);
  if (!pid) return std::unexpected(pid.error());

  auto pidfd = detail::open_pidfd(*pid);
  if (!pidfd) return std::unexpected(pidfd.error());
  detail::note_own_child(*pid);
  // Released before a DirectProcess exists, since its destructor takes this same lock through
  // forget_own_child and would deadlock.
  own_children.unlock();
  Child child(std::make_shared<detail::DirectProcess>(*pid, std::move(*pidfd)));
  child.stdin_pipe = std::move(ends->parent_ends[0]);
  child.stdout_pipe = std::move(ends->parent_ends[1]);
  child.stderr_pipe = std::move(ends->parent_ends[2]);
  return child;
}

ProcessId current_process_id() { return static_cast<ProcessId>(::getpid()); }

void ignore_sigpipe() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

void exit_by_sigpipe() {
  struct sigaction fatal {};
  fatal.sa_handler = SIG_DFL;
  sigemptyset(&fatal.sa_mask);
  ::sigaction(SIGPIPE, &fatal, nullptr);
  // While blocked, a raised SIGPIPE would merely stay pending and raise would return. The default
  // action is restored before unblocking, so a signal already pending ends the process too. The
  // fallback exit code is 128 + 13 = 141.
  sigset_t only_sigpipe;
  sigemptyset(&only_sigpipe);
  sigaddset(&only_sigpipe, SIGPIPE);
  ::pthread_sigmask(SIG_UNBLOCK, &only_sigpipe, nullptr);
  ::raise(SIGPIPE);
  ::_exit(128 + SIGPIPE);  // only if the signal could not end us
}

}  // namespace zephrin::core::platform
