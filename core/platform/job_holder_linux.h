// The job holder: a small process of ours that is the parent of a job's first process and the reaper
// of every orphan below it (PR_SET_CHILD_SUBREAPER). What it and the job's owner say to each other
// over their socket; not an interface.
//
// Its program is zephrin-job-holder beside ours, which links little and so starts fast; where there
// is none, it is this very program file, turned into a holder by an entry hook before anything of the
// program runs. The holder is started by exec, not by fork: a process forked from ours, or sharing our memory until
// exec, would pass our resident memory on to the child's peak (Linux folds the pre-exec memory's
// high-water mark into the new program's), and a fork would copy our page tables on every start.
//
// A holder may also be started ahead of its job, before the child's start is known: it then waits for
// the start to come over its socket, so that the job's start does not wait for the holder's own.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/platform/process_linux.h"

namespace zephrin::core::platform::detail {

/// What argv[0] of a holder reads, which the program entry hook looks for, and the holder
/// program's file name.
extern const char kHolderProgramName[];

/// The paths a holder is started from, in order: the holder program beside ours, then our own.
const std::vector<std::string>& holder_programs();

/// The holder's whole life; never returns. Ends at once (127) where fd 3 is not the owner's socket.
[[noreturn]] void holder_main(int argc, char** argv);

/// The holder's end of the socket is this descriptor.
inline constexpr int kHolderControlFd = 3;

/// One message on the socket (a SOCK_SEQPACKET pair, so each arrives whole). The child says
/// `Starting` before its own code can run, so the owner knows it (and can end its group) even when
/// the child kills the holder at once; `Started` or `StartFailed` follows unless the holder died.
struct HolderMessage {
  enum Kind : std::int32_t {
    Started = 1,      // holder to owner: the child's exec succeeded; `a` is its pid
    StartFailed = 2,  // holder to owner: `a` is the StartStep, `b` the errno; the holder then exits
    Exited = 3,       // holder to owner: `a` si_code, `b` si_status, `bytes` the child's peak resident set
    Terminate = 4,    // owner to holder: kill every process of the job, and keep doing so
    Starting = 5,     // the child itself to the owner, just before its exec: `a` is its pid; a pidfd of it comes along
    Start = 6,        // owner to a holder started ahead: start the child; its standard input, output and error
                      // come along, and a file holding the rest of its start (`start_request`)
  };
  std::int32_t kind = 0;
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::int32_t reserved = 0;
  std::uint64_t bytes = 0;
};

/// The most descriptors that come with one message: those of a `Start`.
inline constexpr int kMaxPassedFds = 4;

/// A message of the socket as sendmsg and recvmsg take it, with room for `fds` descriptors beside it.
/// Made where no memory may be allocated, too (the child's last step before exec).
struct MessageFrame {
  explicit MessageFrame(HolderMessage& message, int fds = 1) : part{&message, sizeof message} {
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = space;
    // Exactly the room of `fds`: a sender's room past its last descriptor would read as a bad header.
    header.msg_controllen = CMSG_SPACE(sizeof(int) * static_cast<unsigned>(fds));
  }
  MessageFrame(const MessageFrame&) = delete;
  MessageFrame& operator=(const MessageFrame&) = delete;

  struct iovec part;
  alignas(struct cmsghdr) char space[CMSG_SPACE(sizeof(int) * kMaxPassedFds)] = {};
  struct msghdr header {};
};

/// The holder's argv: `parent` (the owner, so the holder can tell when it died) and how the child is
/// to be started, but for its environment: the holder is given that as its own, since any local user
/// may read a process's command line but only its owner its environment. End of file on the socket,
/// or the owner's death, makes the holder kill every process of the job, reap them and exit. A
/// `cgroup` folder (none when empty) is the job's own: the child joins it before it runs, and the
/// holder kills it as a whole, waits for it to empty and removes it.
std::vector<std::string> holder_arguments(const PreparedCommand& prepared, pid_t parent,
                                          const std::string& cgroup = {});

/// The argv of a holder started ahead of its job: only `parent`. It waits for a `Start` message, and
/// ends as a holder does when the owner closes the socket or dies first.
std::vector<std::string> holder_ahead_arguments(pid_t parent);

/// What a `Start` message's file holds: the holder's argv as `holder_arguments` gives it, the child's
/// environment and the signals the child is to keep ignoring.
std::string start_request(const std::vector<std::string>& holder_args, const std::vector<std::string>& env,
                          const sigset_t& ignored);

}  // namespace zephrin::core::platform::detail
