// A chain of processes, each in a session of its own, that grows as fast as it can: every link calls
// setsid and forks the next, then exits at once, or with "stay" as its third argument sleeps on (the
// chain grows ever deeper). Bounded by its first argument (links) and its second (seconds): the last
// link, and with "stay" every link, sleeps out the rest of the time, so one that got away is there to
// be seen, and ends by itself.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  const long links = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  const long seconds = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 10;
  const bool stay = argc > 3 && std::strcmp(argv[3], "stay") == 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (long link = 0; link < links && std::chrono::steady_clock::now() < end; ++link) {
    (void)::setsid();
    const pid_t next = ::fork();
    if (next < 0) break;                // no more processes: this link is the last
    if (next > 0 && !stay) ::_exit(0);  // the next link goes on alone
    if (next > 0) break;
  }
  while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
