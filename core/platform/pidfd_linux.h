// Process descriptors: a pidfd names one process for as long as it is held, whoever takes its pid
// over later. Internals of the process and job facilities; not an interface.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace zephrin::core::platform::detail {

// Direct system calls: glibc 2.36's <sys/pidfd.h> declares these without C linkage.
inline int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
inline int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0u));
}

}  // namespace zephrin::core::platform::detail
