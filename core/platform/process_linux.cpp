#include "core/platform/process.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/platform/process_linux.h"

namespace zephrin::core::platform {
namespace detail {

ProcessState::~ProcessState() {
  (void)kill();
  siginfo_t info{};
  while (::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED) != 0 && errno == EINTR) {
  }
}

Result<std::optional<ExitStatus>> ProcessState::wait_with(int flags) {
  {
    std::lock_guard lock(mutex_);
    if (status_) return status_;
  }
  siginfo_t info;
  struct rusage usage;
  for (;;) {
    std::memset(&info, 0, sizeof info);
    std::memset(&usage, 0, sizeof usage);
    // The raw call, because glibc's waitid does not pass the rusage that Linux fills in; WNOWAIT
    // keeps the process a zombie until the last owner reaps it.
    long r = ::syscall(SYS_waitid, P_PIDFD, pidfd.get(), &info, WEXITED | WNOWAIT | flags, &usage);
    if (r == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN && (flags & WNOHANG)) return std::nullopt;
    return std::unexpected(os_error(errno));
  }
  if (info.si_pid == 0) return std::nullopt;  // WNOHANG and still running
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
    status.code = 128 + info.si_status;
  }
  std::lock_guard lock(mutex_);
  status_ = status;
  exit_max_rss_ = static_cast<std::uint64_t>(std::max<long>(usage.ru_maxrss, 0)) * 1024;  // KiB
  return status;
}

Result<std::optional<ExitStatus>> ProcessState::poll() { return wait_with(WNOHANG); }

Result<ExitStatus> ProcessState::wait() {
  for (;;) {
    auto status = wait_with(0);
    if (!status) return std::unexpected(status.error());
    if (*status) return **status;
  }
}

Result<void> ProcessState::kill() {
  {
    std::lock_guard lock(mutex_);
    if (status_) return {};
  }
  if (pidfd_send_signal(pidfd.get(), SIGKILL) != 0 && errno != ESRCH)
    return std::unexpected(os_error(errno));
  return {};
}

void ProcessState::note_group_rss(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  sampled_rss_ = std::max(sampled_rss_.value_or(0), bytes);
}

std::optional<std::uint64_t> ProcessState::peak_rss() {
  std::lock_guard lock(mutex_);
  if (!status_) return sampled_rss_;
  return std::max(sampled_rss_.value_or(0), exit_max_rss_);
}

}  // namespace detail

Child::Child(std::shared_ptr<detail::ProcessState> state) : state_(std::move(state)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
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

pid_t Child::pid() const { return state_ ? state_->pid : -1; }
int Child::pidfd() const { return state_ ? state_->pidfd.get() : -1; }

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
  auto status = state->poll();
  if (!status) co_return std::unexpected(status.error());
  if (*status) co_return **status;
  try {
    // A pidfd of its own: Asio may make its descriptor non-blocking, which must not reach the one
    // the blocking wait uses.
    Fd fd(detail::pidfd_open(state->pid));
    if (!fd) co_return std::unexpected(os_error(errno));
    auto executor = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor readable(executor);
    boost::system::error_code assigned;
    readable.assign(fd.get(), assigned);
    if (assigned) co_return std::unexpected(os_error(assigned.value()));
    (void)fd.release();  // the descriptor object closes it now
    for (;;) {
      auto [ec] = co_await readable.async_wait(asio::posix::descriptor_base::wait_read,
                                               asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted) co_return std::unexpected(os_error(ECANCELED));
      if (ec) co_return std::unexpected(os_error(ec.value()));
      status = state->poll();
      if (!status) co_return std::unexpected(status.error());
      if (*status) co_return **status;
    }
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) co_return std::unexpected(os_error(ECANCELED));
    co_return std::unexpected(os_error(e.code().value()));
  } catch (const std::exception& e) {
    co_return std::unexpected(Error{e.what()});
  }
}

Result<Child> spawn(const Command& command) { return detail::spawn_child(command, {}); }

void ignore_sigpipe() {
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

void exit_by_sigpipe() {
  struct sigaction fatal{};
  fatal.sa_handler = SIG_DFL;
  sigemptyset(&fatal.sa_mask);
  ::sigaction(SIGPIPE, &fatal, nullptr);
  sigset_t only_sigpipe;
  sigemptyset(&only_sigpipe);
  sigaddset(&only_sigpipe, SIGPIPE);
  ::pthread_sigmask(SIG_UNBLOCK, &only_sigpipe, nullptr);
  ::raise(SIGPIPE);
  ::_exit(128 + SIGPIPE);  // only if the signal could not end us
}

}  // namespace zephrin::core::platform
