// Ends one job in the way its first argument names and prints how many of the job's processes are
// still alive once the job says they are gone (0 when none), then kills what is left. Run by the
// job tests both as it is and where no cgroup can be made, so that the holder's reaping and ours
// are the only road:
//   terminated                 Job::terminate, then a drain
//   terminated, holder stopped the same after the holder was stopped (a script can stop its parent)
//   dropped, holder killed     the job dropped after its holder was killed, with an orphan that
//                              leads a session and has a child in a session of its own
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/job.h"
#include "tests/core/platform/process_probe.h"

using namespace zephrin::core::platform;
using namespace std::chrono_literals;

namespace {

std::string state_of(pid_t pid) {
  for (const auto& p : zephrin::test::all_processes())
    if (p.pid == pid) return std::string(1, p.state);
  return "";
}

pid_t parent_of(pid_t pid) {
  for (const auto& p : zephrin::test::all_processes())
    if (p.pid == pid) return p.ppid;
  return 0;
}

int fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  ignore_sigpipe();
  if (argc != 2) return 2;
  const std::string_view how = argv[1];
  const std::string tag = zephrin::test::unique_tag("job-end");
  const bool holder_killed = how == "dropped, holder killed";
  Command command;
  command.program = "sh";
  // The script kills its holder only once the holder is known here: read later, the first process's
  // parent would already be whoever took it over.
  const std::string go = (std::filesystem::temp_directory_path() / (tag + ".go")).string();
  // Three sleepers: one in the first process's group, one in a session of its own, and the first process.
  command.args = {"-c", holder_killed ? "setsid -f sh -c 'setsid sleep 300 & exec sleep 300'; "
                                        "while [ ! -e \"$ZEPHRIN_TEST_GO\" ]; do sleep 0.01; done; kill -9 $PPID; wait"
                                      : "sleep 300 & setsid sleep 300 & exec sleep 300"};
  command.stdin_mode = command.stdout_mode = command.stderr_mode = Stdio::Null;
  command.set_env("ZEPHRIN_TEST_TAG", tag);
  command.set_env("ZEPHRIN_TEST_GO", go);
  const auto sleepers = [&] {
    int n = 0;
    for (pid_t pid : zephrin::test::tagged_processes(tag)) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      n += std::getline(comm, name) && name == "sleep";
    }
    return n;
  };
  std::optional<JobChild> job;
  if (auto started = spawn_in_job(command)) job.emplace(std::move(*started));
  else return fail(started.error().text().c_str());
  const auto leader = static_cast<pid_t>(job->child.pid());
  const pid_t holder = parent_of(leader);
  if (!zephrin::test::wait_until([&] { return sleepers() == (holder_killed ? 2 : 3); }, 20s))
    return fail("the job's processes never started");
  if (holder_killed) {
    std::ofstream(go).put('\n');
    std::error_code ignored;
    const bool told = std::filesystem::exists(go, ignored);
    const auto holder_dead = [&] {
      const std::string state = state_of(holder);
      return state.empty() || state == "Z";
    };
    const bool dead = zephrin::test::wait_until(holder_dead, 20s);
    std::filesystem::remove(go, ignored);
    if (!told) return fail("the script could not be told to go on");
    if (!dead) return fail("the holder lived on");
    job.reset();  // promises that the job's processes are gone when it returns
  } else {
    if (how == "terminated, holder stopped") {
      ::kill(holder, SIGSTOP);
      if (!zephrin::test::wait_until([&] { return state_of(holder) == "T"; }, 20s))
        return fail("the holder never stopped");
    } else if (how != "terminated") {
      return 2;
    }
    if (!job->job.terminate()) return fail("terminate failed");
    (void)zephrin::test::wait_until([&] { return job->job.active_processes().value_or(1) == 0; }, 10s);
  }
  // The holder, which carries the job's environment too, lives until the job is dropped.
  std::size_t left = 0;
  for (pid_t pid : zephrin::test::tagged_processes(tag)) left += pid != holder;
  std::printf("%zu\n", left);
  return zephrin::test::kill_tagged("ZEPHRIN_TEST_TAG=" + tag) ? 0 : 1;
}
