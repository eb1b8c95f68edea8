// Starts a job of two sleeping grandchildren, prints "<child> <job holder pid> <pipe holder pid>" and
// waits to be killed. With "hold-pipe" it first forks a process that keeps every descriptor of ours
// open, the holder's socket among them, so our death does not close that socket; with "ahead" the
// job's holder is one started ahead of the job.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "core/platform/job.h"
#include "tests/core/platform/process_probe.h"

using namespace zephrin::core::platform;

int main(int argc, char** argv) {
  ignore_sigpipe();
  Command command;
  command.program = "sh";
  command.args = {"-c", "sleep 100 & sleep 100 & wait"};
  command.stdin_mode = command.stdout_mode = command.stderr_mode = Stdio::Null;
  const bool ahead = argc > 1 && std::strcmp(argv[1], "ahead") == 0;
  // The holder's start is queued before the job's, so the job takes it.
  std::optional<JobHoldersAhead> holders;
  if (ahead) holders.emplace(1);
  auto job = spawn_in_job(command);
  if (!job) {
    std::fprintf(stderr, "spawn: %s\n", job.error().text().c_str());
    return 1;
  }
  pid_t holder_of_pipe = 0;
  if (argc > 1 && std::strcmp(argv[1], "hold-pipe") == 0) {
    holder_of_pipe = fork();
    if (holder_of_pipe == 0) {
      for (;;) pause();
    }
  }
  const auto child = static_cast<pid_t>(job->child.pid());
  pid_t job_holder = 0;
  for (const auto& p : zephrin::test::all_processes())
    if (p.pid == child) job_holder = p.ppid;
  std::printf("%d %d %d\n", child, job_holder, holder_of_pipe);
  std::fflush(stdout);
  for (;;) pause();
}
