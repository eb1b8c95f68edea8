// Holds the process whose pid is its argument in a tracing stop, as a debugger attached to it does,
// says "held" and waits to be killed; "refused ..." and exit 3 where the system does not let it trace.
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
  int status = 0;
  while (::waitpid(pid, &status, __WALL) < 0 && errno == EINTR) {
  }
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
