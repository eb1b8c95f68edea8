/*
 * Starts job holder processes and talks to them over a socket pair. A holder is either started
 * with its full arguments, or started ahead on the null device and later handed its start: the
 * request goes into a memory file whose descriptor travels with the standard streams in one
 * message. A holder that is not wanted is killed, reaped and then struck from the noted children.
 */
#include "core/platform/holder_start_linux.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "core/platform/job_holder_linux.h"
#include "core/platform/orphans_linux.h"

namespace zephrin::core::platform::detail {

Result<StartedHolder> start_holder(std::vector<std::string> args, std::vector<std::string> env, const int (&stdio)[3],
                                   const Command& command) {
  std::vector<std::string> programs = holder_programs();
  // The plan below holds raw pointers into these arrays, so they must stay alive until start_clone
  // has returned.
  CStrings argv(args), candidates(programs), envp(env);
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0)
    return std::unexpected(os_error(errno).context("cannot make the job's socket"));
  Fd control(sockets[0]), holder_end(sockets[1]);
  if (auto r = lift(holder_end); !r) return std::unexpected(r.error());

  ChildPlan plan;
  plan.argv = argv.pointers.data();
  plan.envp = envp.pointers.data();
  plan.candidates = candidates.pointers.data();
  for (int i = 0; i < 3; ++i) plan.stdio[i] = stdio[i];
  plan.fd3 = holder_end.get();
  plan.keep_ignored = ignored_signals();
  plan.max_fd = descriptor_bound();
  adopt_orphans();
  // Taken before the clone and held until the pid is noted, so that whoever takes the same lock
  // cannot find the new child still unnoted.
  auto own_children = own_children_lock();
  auto pid = start_clone(plan, command);
  if (!pid) return std::unexpected(pid.error().context("cannot start the job's holder process"));
  auto pidfd = open_pidfd(*pid);
  if (!pidfd) return std::unexpected(pidfd.error());
  note_own_child(*pid);
  return StartedHolder{.pid = *pid, .pidfd = std::move(*pidfd), .control = std::move(control)};
}

Result<StartedHolder> start_holder_ahead() {
  Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null) return std::unexpected(os_error(errno).context("cannot open /dev/null"));
  if (auto r = lift(null); !r) return std::unexpected(r.error());
  const int stdio[3] = {null.get(), null.get(), null.get()};
  Command holder;
  holder.program = kHolderProgramName;  // names the start in its errors
  // No environment of ours: the child's comes with its start.
  return start_holder(holder_ahead_arguments(::getpid()), {}, stdio, holder);
}

bool hand_start(const StartedHolder& holder, const std::vector<std::string>& args, const std::vector<std::string>& env,
                const int (&stdio)[3]) {
  // A file, not the socket's own room: an environment may be larger than a message can be.
  const std::string request = start_request(args, env, ignored_signals());
  Fd file(::memfd_create("zephrin-job-start", MFD_CLOEXEC));
  if (!file) return false;
  for (std::size_t put = 0; put < request.size();) {
    const ssize_t n = ::write(file.get(), request.data() + put, request.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    put += static_cast<std::size_t>(n);
  }
  HolderMessage message{.kind = HolderMessage::Start};
  MessageFrame frame(message, kMaxPassedFds);
  struct cmsghdr* rights = CMSG_FIRSTHDR(&frame.header);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int) * kMaxPassedFds);
  // A stream the command keeps as ours is passed on as ours.
  const int fds[kMaxPassedFds] = {stdio[0] >= 0 ? stdio[0] : 0, stdio[1] >= 0 ? stdio[1] : 1,
                                  stdio[2] >= 0 ? stdio[2] : 2, file.get()};
  // The streams come first and the request file follows them: with stdio {-1, 7, -1} the list
  // begins 0, 7, 2, then the memory file.
  std::memcpy(CMSG_DATA(rights), fds, sizeof fds);
  ssize_t n;
  // Without MSG_NOSIGNAL, a holder that has already died would raise SIGPIPE in this process
  // instead of giving an error.
  do n = ::sendmsg(holder.control.get(), &frame.header, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof message);
}

void discard_holder(StartedHolder holder) {
  (void)pidfd_send_signal(holder.pidfd.get(), SIGKILL);
  holder.control.reset();
  siginfo_t info{};
  // The pid stays reserved until this wait reaps the holder, so it is forgotten only afterwards.
  // Only an interrupted wait is repeated.
  while (::waitid(P_PIDFD, static_cast<id_t>(holder.pidfd.get()), &info, WEXITED) != 0 && errno == EINTR) {
  }
  forget_own_child(holder.pid);
}

}  // namespace zephrin::core::platform::detail
