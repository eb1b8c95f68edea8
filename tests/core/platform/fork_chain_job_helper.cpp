// Runs fork_chain_helper (with "stay" as the third argument, its chain that grows deeper) in a job
// `runs` times over, and ends each job once its first process has
// exited: terminated and drained, then dropped, as a run ends it, or dropped at once. Every process of the chain
// carries the tag given as the first argument ("NAME=value"). Prints "<runs that left processes> <processes left> <runs
// in a cgroup of their own> <cgroups left>"; what was left is killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "core/platform/job.h"
#include "tests/core/platform/process_probe.h"

using namespace zephrin::core::platform;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
  ignore_sigpipe();
  if (argc < 3) return 2;
  const std::string tag = argv[1];
  const int runs = std::atoi(argv[2]);
  const bool stay = argc > 3 && std::string_view(argv[3]) == "stay";
  const std::string own_cgroup = zephrin::test::cgroup_folder_of(::getpid());
  int leaving_runs = 0, cgroup_runs = 0, cgroups_left = 0;
  std::size_t left = 0;
  for (int run = 0; run < runs; ++run) {
    // Half the runs let the chain go on for a while first; its links and seconds bound one that got away.
    Command command;
    command.program = "sh";
    std::string script = ZEPHRIN_TEST_HELPER_DIR;
    script += stay ? "/fork_chain_helper 3000 30 stay & " : "/fork_chain_helper 200000 30 & ";
    if (run % 2) script += "sleep 0.2; ";
    script += "exit 0";
    command.args = {"-c", script};
    command.stdin_mode = command.stdout_mode = command.stderr_mode = Stdio::Null;
    const auto equals = tag.find('=');
    command.set_env(tag.substr(0, equals), tag.substr(equals + 1));
    std::string cgroup;
    {
      auto job = spawn_in_job(command);
      if (!job) {
        std::fprintf(stderr, "spawn: %s\n", job.error().text().c_str());
        return 1;
      }
      cgroup = zephrin::test::cgroup_folder_of(static_cast<pid_t>(job->child.pid()));
      if (!job->child.wait()) return 1;
      if (run % 4 < 2) {  // else dropped at once, as a run that is given up
        (void)job->job.terminate();
        (void)zephrin::test::wait_until([&] { return job->job.active_processes().value_or(1) == 0; }, 500ms);
      }
    }
    if (!cgroup.empty() && cgroup != own_cgroup) {
      ++cgroup_runs;
      cgroups_left += std::filesystem::exists(cgroup);
    }
    const auto live = zephrin::test::live_tagged(tag);
    if (!live.empty()) {
      ++leaving_runs;
      left += live.size();
      if (!zephrin::test::kill_tagged(tag)) return 1;
    }
  }
  std::printf("%d %zu %d %d\n", leaving_runs, left, cgroup_runs, cgroups_left);
  return 0;
}
