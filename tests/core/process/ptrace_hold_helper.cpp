// Holds the process whose pid is its argument in a tracing stop, as a debugger attached to it does,
// and says "held"; it never lets it go on, but collects its end as a debugger does, so that its
// parent can reap it, and then exits. Says "refused ..." and exits 3 where the system does not let it
// trace.
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const pid_t pid = static_cast<pid_t>(std::atol(argv[1]));
  if (::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0 || ::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0) {
    std::printf("refused: %s\n", std::strerror(errno));
    return 3;
  }
  bool said = false;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, __WALL) < 0) {
      if (errno == EINTR) continue;
      return said ? 0 : 4;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) return 0;
    // Every stop after the first is left as it is: the process stays held until it is killed.
    if (!said) {
      std::printf("held\n");
      std::fflush(stdout);
      said = true;
    }
  }
}
