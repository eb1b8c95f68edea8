// Suspends itself with its jobs, as Ctrl+Z does, at many moments across a job's start: before it,
// while the holder starts the job's first process, and after. Run by the job tests as it is and
// where no cgroup can be made (then each process is stopped by signal, not frozen).
//   job_hold_helper DIR ROUNDS [ahead]   with "ahead", each job's holder is started ahead of it
//   job_hold_helper tick FILE            the job's first process: writes a growing count to FILE
// Each round prints "round K", starts a ticker that counts into DIR/tick-K, and is suspended at
// the round's moment (a process of ours stops it: whoever started us sees us stopped and continues
// us). Once continued it prints "ran K" when the ticker counts on, "stuck K" when it does not, and
// ends the job. The moments span the length of a start as the first, unheld, start measured it.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/platform/job.h"
#include "tests/core/platform/process_probe.h"

using namespace zephrin::core::platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

/// Counts on every 2 ms, for at most two minutes, so that one left behind ends by itself.
int tick(const char* file) {
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  const auto end = Clock::now() + 120s;
  for (long count = 1; Clock::now() < end; ++count) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%020ld\n", count);
    if (::pwrite(fd, text, static_cast<std::size_t>(n), 0) != n) return 1;
    std::this_thread::sleep_for(2ms);
  }
  return 0;
}

long count_in(const std::string& file) {
  std::FILE* in = std::fopen(file.c_str(), "r");
  if (!in) return 0;
  long count = 0;
  if (std::fscanf(in, "%ld", &count) != 1) count = 0;
  std::fclose(in);
  return count;
}

Command ticker(const char* self, const std::string& file) {
  Command command;
  command.program = self;
  command.args = {"tick", file};
  command.stdin_mode = command.stdout_mode = command.stderr_mode = Stdio::Null;
  return command;
}

void spin_until(Clock::time_point at) {
  while (Clock::now() < at) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  ignore_sigpipe();
  if (argc == 3 && std::string_view(argv[1]) == "tick") return tick(argv[2]);
  if (argc < 3) return 2;
  const std::string dir = argv[1];
  const int rounds = std::atoi(argv[2]);
  if (rounds < 2) return 2;
  std::optional<JobHoldersAhead> ahead;
  if (argc > 3 && std::string_view(argv[3]) == "ahead") ahead.emplace(rounds + 1);

  Clock::duration start_length{};
  {
    if (ahead) std::this_thread::sleep_for(100ms);  // the first holder is ready, as for every later start
    const auto before = Clock::now();
    auto job = spawn_in_job(ticker(argv[0], dir + "/tick-first"));
    start_length = Clock::now() - before;
    if (!job) {
      std::fprintf(stderr, "spawn: %s\n", job.error().text().c_str());
      return 1;
    }
  }
  for (int round = 0; round < rounds; ++round) {
    // From half a start before the job's start begins to half a start after it ended.
    const auto offset = -start_length / 2 + 2 * start_length * round / (rounds - 1);
    const std::string file = dir + "/tick-" + std::to_string(round);
    if (ahead) std::this_thread::sleep_for(20ms);  // the next holder is ready
    std::printf("round %d\n", round);
    std::fflush(stdout);
    const auto begin = Clock::now() + 2ms;
    std::thread suspender([&] {
      spin_until(begin + offset);
      suspend_with_jobs();
    });
    spin_until(begin);
    auto job = spawn_in_job(ticker(argv[0], file));
    suspender.join();
    if (!job) {
      std::fprintf(stderr, "spawn: %s\n", job.error().text().c_str());
      return 1;
    }
    const bool ran = zephrin::test::wait_until([&] { return count_in(file) > 0; }, 60s);
    std::printf("%s %d\n", ran ? "ran" : "stuck", round);
    std::fflush(stdout);
    (void)job->job.terminate();
  }
  return 0;
}
