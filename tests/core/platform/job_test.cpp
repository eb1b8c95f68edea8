// Kill-on-close jobs against real process trees: dropping, terminating, processes that leave the
// group, our own abrupt death, stray signals at the holder, the starting thread's end, and memory
// accounting.
#include "core/platform/job.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/core/platform/process_probe.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core::platform {
namespace {

using namespace std::chrono_literals;

const std::string kHelpers = ZEPHRIN_TEST_HELPER_DIR;

Command quiet(std::string program, std::vector<std::string> args) {
  Command command = test::make_command(std::move(program), std::move(args));
  command.stdin_mode = command.stdout_mode = command.stderr_mode = Stdio::Null;
  return command;
}

Command two_sleepers() { return quiet("sh", {"-c", "sleep 100 & sleep 100 & wait"}); }

class JobTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ignore_sigpipe(); }
  JobChild start(const Command& command) {
    auto started = spawn_in_job(command);
    EXPECT_TRUE(started) << (started ? "" : started.error().text());
    return started ? std::move(*started) : JobChild{};
  }
  static std::uint32_t active(const Job& job) {
    auto n = job.active_processes();
    EXPECT_TRUE(n) << (n ? "" : n.error().text());
    return n ? *n : 0;
  }
};

TEST_F(JobTest, DroppingTheJobKillsTheWholeGroupGrandchildrenIncluded) {
  pid_t group;
  {
    JobChild started = start(two_sleepers());
    group = static_cast<pid_t>(started.child.pid());
    ASSERT_EQ(::getpgid(group), group);  // the child leads its group
    // The shell and both sleeps: the grandchildren count.
    EXPECT_TRUE(test::wait_until([&] { return active(started.job) == 3; })) << active(started.job);
    EXPECT_EQ(test::live_in_group(group), 3);
  }
  EXPECT_TRUE(test::wait_until([&] { return test::live_in_group(group) == 0; }))
      << test::live_in_group(group) << " processes of group " << group << " survived";
}

TEST_F(JobTest, TerminateThenDrainLeavesNoActiveProcess) {
  JobChild started = start(two_sleepers());
  ASSERT_TRUE(test::wait_until([&] { return active(started.job) == 3; }));
  ASSERT_TRUE(started.job.terminate());
  EXPECT_TRUE(test::wait_until([&] { return active(started.job) == 0; }));
  EXPECT_EQ(active(started.job), 0u);
  auto status = started.child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 128 + SIGKILL);
  // The leader is a zombie still (reaped only when the job and child go): the group id stays ours.
  EXPECT_TRUE(started.job.terminate());
}

// A script that starts a process out of its group (setsid, setsid -f) or hands it to init (a double
// fork): the job still holds it, counts it, and ends it both ways a job ends.
TEST_F(JobTest, ProcessesThatLeaveTheGroupAreCountedAndEnded) {
  struct Case {
    const char* name;
    const char* script;  // prints the pid of the process that leaves, which then sleeps
    std::uint32_t live;  // processes of the job once it has settled
    bool leaves_group;
  };
  const Case cases[] = {
      {"setsid, the first process waits", "setsid sh -c 'echo $$; exec sleep 100' & wait", 2, true},
      {"setsid -f, the first process exits", "setsid -f sh -c 'echo $$; exec sleep 100'", 1, true},
      {"double fork", "(sh -c 'echo $$; exec sleep 100' &)", 1, false},
      {"double fork into a session of its own", "(setsid sh -c 'echo $$; exec sleep 100' &)", 1, true},
  };
  for (const auto& c : cases) {
    for (const bool by_drop : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (by_drop ? ", job dropped" : ", job terminated"));
      Command command = quiet("sh", {"-c", c.script});
      command.stdout_mode = Stdio::Pipe;
      std::optional<JobChild> started(start(command));
      const pid_t group = static_cast<pid_t>(started->child.pid());
      const pid_t left = std::atoi(test::read_line(started->child.stdout_pipe.get()).c_str());
      ASSERT_GT(left, 0);
      test::KillOnExit cleanup;
      cleanup.process(left);
      EXPECT_TRUE(test::wait_until([&] { return active(started->job) == c.live; })) << active(started->job);
      EXPECT_EQ(::getpgid(left) != group, c.leaves_group);
      if (by_drop) {
        started.reset();
        EXPECT_FALSE(test::is_live(left));  // dropping waits until the job's processes are gone
      } else {
        ASSERT_TRUE(started->job.terminate());
        EXPECT_TRUE(test::wait_until([&] { return active(started->job) == 0; })) << active(started->job);
        EXPECT_FALSE(test::is_live(left));
      }
    }
  }
}

TEST_F(JobTest, AJobOutlivesTheThreadThatStartedIt) {
  // The parent-death signal follows the forking thread; a job started from a short-lived thread
  // must still run after that thread ended.
  JobChild started;
  std::thread([&] { started = start(quiet("sleep", {"100"})); }).join();
  std::this_thread::sleep_for(200ms);  // room for a wrongly aimed SIGKILL to land
  auto status = started.child.try_wait();
  ASSERT_TRUE(status);
  EXPECT_FALSE(*status) << "killed with code " << (*status)->code;
  EXPECT_EQ(active(started.job), 1u);
}

TEST_F(JobTest, TheChildsEnvironmentStaysOffTheHoldersCommandLine) {
  // Any local user may read a command line; a token in the environment must not be there.
  const std::string secret = "token-" + std::to_string(::getpid()) + "-not-for-others";
  Command command = test::make_command("sh", {"-c", "printf '%s\\n' \"$ZEPHRIN_TEST_TOKEN\"; exec sleep 100"});
  command.set_env("ZEPHRIN_TEST_TOKEN", secret);
  command.stdin_mode = command.stderr_mode = Stdio::Null;
  command.stdout_mode = Stdio::Pipe;
  JobChild started = start(command);
  ASSERT_TRUE(started.child.stdout_pipe);
  EXPECT_EQ(test::read_line(started.child.stdout_pipe.get()), secret) << "the child lost its environment";
  pid_t holder = 0;
  for (const auto& p : test::all_processes())
    if (p.pid == static_cast<pid_t>(started.child.pid())) holder = p.ppid;
  ASSERT_GT(holder, 0);
  std::ifstream cmdline("/proc/" + std::to_string(holder) + "/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find(secret), std::string::npos) << "the holder's command line shows the child's environment";
}

TEST_F(JobTest, AChildThatKillsItsHolderTakesItsGroupWithIt) {
  // The first process dies with its holder; its child in the group must not live on unwatched.
  JobChild started = start(quiet("sh", {"-c", "sleep 77 & kill -9 $PPID; wait"}));
  const auto group = static_cast<pid_t>(started.child.pid());
  auto waited = started.child.wait();
  EXPECT_FALSE(waited) << "a job whose holder was killed reported an exit";
  EXPECT_TRUE(test::wait_until([&] { return test::live_in_group(group) == 0; }))
      << test::live_in_group(group) << " processes of group " << group << " outlived the holder";
}

// A first process that kills its holder at once (a script can kill its parent) may do so before the
// holder has said that its exec succeeded: the start stands all the same, its end is not known, and
// nothing of the job is left. Run many times, as the holder loses that race only now and then.
TEST_F(JobTest, AHolderKilledAtOnceIsNeverAFailedStart) {
  const char* const scripts[] = {"kill -9 $PPID; exec sleep 300", "sleep 300 & kill -9 $PPID; wait"};
  const std::string tag = test::unique_tag("holder-killed-at-once");
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  int runs = 0;
  for (; runs < 300 && std::chrono::steady_clock::now() < give_up; ++runs) {
    Command command = quiet("sh", {"-c", scripts[runs % 2]});
    command.set_env("ZEPHRIN_TEST_TAG", tag);
    auto started = spawn_in_job(command);
    ASSERT_TRUE(started) << "run " << runs << ": " << started.error().text();
    EXPECT_FALSE(started->child.wait()) << "run " << runs << ": a job whose holder was killed reported an exit";
    EXPECT_TRUE(started->job.holder_lost()) << "run " << runs;
  }
  EXPECT_GE(runs, 20);
  EXPECT_TRUE(test::wait_until([&] { return test::tagged_processes(tag).empty(); }))
      << test::tagged_processes(tag).size() << " processes of the jobs outlived them";
}

// The orphans of a killed holder come to us, among the holders of every other job, which are our
// children too: ending those orphans must spare the other jobs.
TEST_F(JobTest, AKilledHolderTakesNoOtherJobWithIt) {
  JobChild other = start(quiet("sleep", {"300"}));
  ASSERT_EQ(active(other.job), 1u);
  {
    JobChild killer = start(quiet("sh", {"-c", "setsid -f sleep 300; kill -9 $PPID; exec sleep 300"}));
    EXPECT_FALSE(killer.child.wait());
    ASSERT_TRUE(killer.job.terminate());
    EXPECT_TRUE(test::wait_until([&] { return active(killer.job) == 0; })) << active(killer.job);
  }
  auto status = other.child.try_wait();
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_FALSE(*status) << "the other job's process ended with code " << (*status)->code;
  EXPECT_EQ(active(other.job), 1u);
}

// A holder killed by its job leaves the job's orphans to us, not to init: they still end with the
// job, both ways it ends, and whether the first process had exited before the holder died or not.
TEST_F(JobTest, OrphansOfAKilledHolderEndWithTheJob) {
  struct Case {
    const char* name;
    const char* script;       // prints the pid of a process in a session of its own, which then sleeps
    bool leader_exits_first;  // the first process exits; the orphan kills the holder once told to
  };
  const Case cases[] = {
      {"the first process kills its holder", "setsid -f sh -c 'echo $$; exec sleep 331'; kill -9 $PPID; wait", false},
      {"an orphan kills the holder later",
       "setsid -f sh -c 'echo $$; read go; kill -9 $1; exec sleep 331' orphan $PPID", true},
  };
  for (const auto& c : cases) {
    for (const bool by_drop : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (by_drop ? ", job dropped" : ", job terminated"));
      Command command = quiet("sh", {"-c", c.script});
      command.stdout_mode = Stdio::Pipe;
      command.stdin_mode = Stdio::Pipe;
      std::optional<JobChild> started(start(command));
      const pid_t left = std::atoi(test::read_line(started->child.stdout_pipe.get()).c_str());
      ASSERT_GT(left, 0);
      test::KillOnExit cleanup;
      cleanup.process(left);
      if (c.leader_exits_first) {
        auto status = started->child.wait();
        ASSERT_TRUE(status) << status.error().text();
        EXPECT_EQ(status->code, 0);
        ASSERT_TRUE(test::write_all(started->child.stdin_pipe.get(), "go\n"));
      }
      // The holder is gone once the orphan is in its sleep, which it reaches only after the kill.
      ASSERT_TRUE(test::wait_until([&] {
        std::ifstream comm("/proc/" + std::to_string(left) + "/comm");
        std::string name;
        return std::getline(comm, name) && name == "sleep";
      })) << "the orphan never reached its sleep";
      if (by_drop) {
        started.reset();
        EXPECT_FALSE(test::is_live(left)) << "the orphan outlived its dropped job";
      } else {
        (void)started->job.terminate();
        EXPECT_TRUE(test::wait_until([&] { return active(started->job) == 0; })) << active(started->job);
        EXPECT_FALSE(test::is_live(left)) << "the orphan outlived its drained job";
      }
    }
  }
}

// A chain of processes, each in a session of its own, that forks the next as fast as it can, and
// either exits (handing itself on) or stays: nothing of it outlives its job, run after run, in a
// cgroup of the job's own and where none can be made (no cgroup v2 mount: the holder's reaping and
// ours alone).
TEST_F(JobTest, AFastForkChainNeverOutlivesItsJob) {
  const std::string runner = kHelpers + "/fork_chain_job_helper";
  const std::string tag = "ZEPHRIN_TEST_TAG=fork-chain-" + std::to_string(::getpid());
  test::KillOnExit cleanup;
  const bool have_cgroup = test::can_make_cgroup();
  struct Case {
    const char* name;
    std::vector<std::string> command;
    bool cgroup;
  };
  const Case cases[] = {
      {"handed on, in a cgroup where one can be made", {runner, tag, "50"}, have_cgroup},
      {"handed on, without a cgroup", test::without_cgroups({runner, tag, "50"}), false},
      {"growing deeper, in a cgroup where one can be made", {runner, tag, "50", "stay"}, have_cgroup},
      {"growing deeper, without a cgroup", test::without_cgroups({runner, tag, "50", "stay"}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Command command = test::make_command(c.command[0], {c.command.begin() + 1, c.command.end()});
    command.stdin_mode = Stdio::Null;
    command.stdout_mode = command.stderr_mode = Stdio::Pipe;
    auto helper = spawn(command);
    ASSERT_TRUE(helper) << helper.error().text();
    cleanup.process(static_cast<pid_t>(helper->pid()));
    std::string out, err;
    ASSERT_TRUE(test::read_to_end(helper->stdout_pipe.get(), out, 300s));
    (void)test::read_to_end(helper->stderr_pipe.get(), err, 5s);
    auto status = helper->wait();
    ASSERT_TRUE(status);
    if (!c.cgroup && status->code != 0 && err.find("unshare") != std::string::npos) {
      std::cerr << "no mount namespace of our own here: " << err;
      continue;
    }
    ASSERT_EQ(status->code, 0) << err;
    std::istringstream figures(out);
    int leaving_runs = -1, cgroup_runs = -1, cgroups_left = -1;
    std::size_t left = 0;
    figures >> leaving_runs >> left >> cgroup_runs >> cgroups_left;
    EXPECT_EQ(leaving_runs, 0) << left << " processes of the chain outlived their jobs";
    EXPECT_EQ(cgroup_runs, c.cgroup ? 50 : 0) << "runs in a cgroup of their own";
    EXPECT_EQ(cgroups_left, 0) << "cgroups were left behind";
    EXPECT_TRUE(test::kill_tagged(tag));
  }
}

// Every way a job is ended leaves none of its processes alive once it says they are gone, with a
// cgroup of the job's own and where none can be made (then only the holder's reaping and ours end
// them): terminated, terminated after its holder was stopped (it is killed instead of asked), and
// dropped after its holder was killed (a second round of our reaping ends what the first round's
// orphans handed on as they died).
TEST_F(JobTest, EveryEndLeavesNoProcessOnEitherRoad) {
  const std::string runner = kHelpers + "/job_end_helper";
  const bool have_cgroup = test::can_make_cgroup();
  for (const char* how : {"terminated", "terminated, holder stopped", "dropped, holder killed"}) {
    for (const bool cgroup : {true, false}) {
      SCOPED_TRACE(std::string(how) + (cgroup ? ", in a cgroup where one can be made" : ", without a cgroup"));
      const std::vector<std::string> args =
          cgroup ? std::vector<std::string>{runner, how} : test::without_cgroups({runner, how});
      Command command = test::make_command(args[0], {args.begin() + 1, args.end()});
      command.stdin_mode = Stdio::Null;
      command.stdout_mode = command.stderr_mode = Stdio::Pipe;
      auto helper = spawn(command);
      ASSERT_TRUE(helper) << helper.error().text();
      std::string out, err;
      ASSERT_TRUE(test::read_to_end(helper->stdout_pipe.get(), out, 120s));
      (void)test::read_to_end(helper->stderr_pipe.get(), err, 5s);
      auto status = helper->wait();
      ASSERT_TRUE(status);
      if (!cgroup && status->code != 0 && err.find("unshare") != std::string::npos) {
        std::cerr << "no mount namespace of our own here: " << err;
        continue;
      }
      ASSERT_EQ(status->code, 0) << err;
      EXPECT_EQ(out, "0\n") << "processes of the job outlived its end"
                            << (cgroup && !have_cgroup ? " (no cgroup here)" : "");
    }
  }
}

/// The count a ticker of job_hold_helper wrote to `file`; 0 before its first.
long ticks_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  long count = 0;
  return in >> count ? count : 0;
}

/// The state letter of a process as /proc shows it; 0 when it is gone.
char state_of(pid_t pid) {
  for (const auto& p : test::all_processes())
    if (p.pid == pid) return p.state;
  return 0;
}

// Suspended as Ctrl+Z suspends it, at many moments across a job's start (from before the start to
// after it, the holder's start of the job's first process and its exec among them), the program
// holds the job still from the job's first instant until it is continued, and the job then goes
// on: in a cgroup of the job's own, where none can be made (each process stopped by signal), and
// with the job's holder started ahead of it.
TEST_F(JobTest, AJobStartingAsTheProgramIsSuspendedIsHeldFromItsFirstInstant) {
  const std::string runner = kHelpers + "/job_hold_helper";
  constexpr int kRounds = 12;
  struct Case {
    const char* name;
    bool cgroup;
    bool ahead;
  };
  const Case cases[] = {
      {"in a cgroup where one can be made", true, false},
      {"in a cgroup where one can be made, holder started ahead", true, true},
      {"without a cgroup", false, false},
      {"without a cgroup, holder started ahead", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    std::vector<std::string> args{runner, folder.path().string(), std::to_string(kRounds)};
    if (c.ahead) args.push_back("ahead");
    if (!c.cgroup) args = test::without_cgroups(std::move(args));
    Command command = test::make_command(args[0], {args.begin() + 1, args.end()});
    const std::string tag = test::unique_tag("held-start");
    command.set_env("ZEPHRIN_TEST_TAG", tag);
    command.stdin_mode = Stdio::Null;
    command.stdout_mode = command.stderr_mode = Stdio::Pipe;
    auto helper = spawn(command);
    ASSERT_TRUE(helper) << helper.error().text();
    const auto helper_pid = static_cast<pid_t>(helper->pid());
    test::KillOnExit cleanup;
    cleanup.process(helper_pid);
    // The job's processes; its holders, the helper's children, are never held but in a start.
    const auto job_held = [&] {
      for (pid_t pid : test::tagged_processes(tag)) {
        if (pid == helper_pid) continue;
        bool holder = false;
        for (const auto& p : test::all_processes()) holder = holder || (p.pid == pid && p.ppid == helper_pid);
        if (!holder && !test::held_still(pid)) return false;
      }
      return true;
    };
    bool skipped = false;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const std::string line = test::read_line(helper->stdout_pipe.get(), 120s);
      if (round == 0 && line.empty() && !c.cgroup) {
        std::string err;
        (void)test::read_to_end(helper->stderr_pipe.get(), err, 5s);
        if (err.find("unshare") != std::string::npos) {
          std::cerr << "no mount namespace of our own here: " << err;
          skipped = true;
          break;
        }
        FAIL() << err;
      }
      ASSERT_EQ(line, "round " + std::to_string(round));
      ASSERT_TRUE(test::wait_until([&] { return state_of(helper_pid) == 'T'; }, 60s)) << "the helper was not suspended";
      const auto file = folder.path() / ("tick-" + std::to_string(round));
      EXPECT_TRUE(test::wait_until(job_held, 10s)) << "the job ran on while the program was suspended";
      const long before = ticks_in(file);
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(ticks_in(file), before) << "the job counted on while the program was suspended";
      ASSERT_EQ(::kill(helper_pid, SIGCONT), 0);
      EXPECT_EQ(test::read_line(helper->stdout_pipe.get(), 120s), "ran " + std::to_string(round));
    }
    if (skipped) continue;
    std::string err;
    (void)test::read_to_end(helper->stderr_pipe.get(), err, 60s);
    auto status = helper->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << err;
    EXPECT_TRUE(test::kill_tagged("ZEPHRIN_TEST_TAG=" + tag));
  }
}

struct HolderCase {
  const char* name;
  const char* mode;    // "hold-pipe": our death does not close the holder's socket; "ahead": the
                       // holder was started ahead of the job
  bool stray_signals;  // every catchable signal is sent to the holder before the owner dies
  bool alone = false;  // the owner runs from a folder of its own, with no holder program beside it
};

void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.name; }

class JobHolderTest : public JobTest, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(JobHolderTest, NoProcessOfAJobSurvivesItsOwnersAbruptDeath) {
  // Beside the owner stands the small holder program; without it the owner's own file holds the job.
  test::TempDir folder;
  std::string owner = kHelpers + "/job_holder_helper", expected_holder = kHelpers + "/zephrin-job-holder";
  if (GetParam().alone) {
    std::filesystem::copy_file(owner, folder / "job_holder_helper");
    owner = expected_holder = (folder / "job_holder_helper").string();
  }
  Command command = test::make_command(owner, {GetParam().mode});
  command.stdin_mode = Stdio::Null;
  command.stdout_mode = Stdio::Pipe;
  auto holder = spawn(command);
  ASSERT_TRUE(holder) << holder.error().text();
  std::istringstream line(test::read_line(holder->stdout_pipe.get()));
  pid_t group = 0, job_holder = 0, pipe_holder = 0;
  line >> group >> job_holder >> pipe_holder;
  test::KillOnExit cleanup;  // whatever happens below, nothing of this test stays
  cleanup.process(pipe_holder);
  ASSERT_GT(group, 0) << "helper printed no group";
  ASSERT_GT(job_holder, 0) << "helper found no holder";
  std::error_code error;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(job_holder) + "/exe", error).string(),
            expected_holder);
  ASSERT_TRUE(test::wait_until([&] { return test::live_in_group(group) == 3; })) << test::live_in_group(group);
  cleanup.group(group);
  cleanup.process(job_holder);
  if (GetParam().stray_signals) {
    for (int sig = 1; sig <= SIGRTMAX; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) ::kill(job_holder, sig);
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(test::is_live(job_holder)) << "a catchable signal took the job's watch away";
    EXPECT_EQ(test::live_in_group(group), 3);
  }

  ASSERT_TRUE(holder->kill());  // SIGKILL: no destructor of the helper runs
  ASSERT_TRUE(holder->wait());
  EXPECT_TRUE(test::wait_until([&] { return test::live_in_group(group) == 0; }))
      << test::live_in_group(group) << " processes of group " << group << " survived";
  EXPECT_TRUE(test::wait_until([&] { return !test::is_live(job_holder); })) << "the holder stayed";
  if (pipe_holder == 0) {
    // Nobody but the helper held its stdout: the holder must not keep it open.
    std::string rest;
    EXPECT_TRUE(test::read_to_end(holder->stdout_pipe.get(), rest, 5s)) << "no end of file";
  }
}

INSTANTIATE_TEST_SUITE_P(Deaths, JobHolderTest,
                         ::testing::Values(HolderCase{"SocketCloses", "plain", false},
                                           HolderCase{"SocketHeldElsewhere", "hold-pipe", false},
                                           HolderCase{"AfterStraySignals", "plain", true},
                                           HolderCase{"AfterStraySignalsHeldByTheOwnersOwnFile", "plain", true, true},
                                           HolderCase{"StartedAheadSocketCloses", "ahead", false},
                                           HolderCase{"StartedAheadAfterStraySignals", "ahead", true},
                                           HolderCase{"StartedAheadByTheOwnersOwnFile", "ahead", true, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

constexpr std::uint64_t kMiB = 1 << 20;

TEST_F(JobTest, PeakMemoryCoversTheRunningGroupAndTheLeadersOwnPeak) {
  // Sampled while it runs.
  {
    Command command = test::make_command(kHelpers + "/memory_helper", {"64"});
    command.stdin_mode = command.stdout_mode = Stdio::Pipe;
    JobChild started = start(command);
    ASSERT_EQ(test::read_line(started.child.stdout_pipe.get()).substr(0, 5), "ready");
    auto running = started.job.peak_memory();
    ASSERT_TRUE(running) << running.error().text();
    EXPECT_GE(*running, 64 * kMiB);
    started.child.stdin_pipe.reset();
    ASSERT_TRUE(started.child.wait());
    auto after = started.job.peak_memory();
    ASSERT_TRUE(after);
    EXPECT_GE(*after, *running);
  }
  // Never sampled while running: the exit accounting of the leader, which includes the children it
  // waited for.
  for (const auto& command :
       {quiet(kHelpers + "/memory_helper", {"48"}), quiet("sh", {"-c", kHelpers + "/memory_helper 48; exit 0"})}) {
    JobChild started = start(command);
    ASSERT_TRUE(started.child.wait());
    auto peak = started.job.peak_memory();
    ASSERT_TRUE(peak) << peak.error().text();
    EXPECT_GE(*peak, 48 * kMiB) << command.args.back();
    EXPECT_LT(*peak, 1024 * kMiB);
  }
}

// Children that run at once count together: three of 200 MiB make a peak near their sum, though
// none is left when the job ends and the first process holds little of its own.
TEST_F(JobTest, PeakMemoryIsTheWholeJobsAtOnce) {
  Command command = test::make_command(
      "sh", {"-c", "exec 3<&0; for i in 1 2 3; do " + kHelpers + "/memory_helper 200 <&3 & done; wait"});
  command.stdin_mode = command.stdout_mode = Stdio::Pipe;
  command.stderr_mode = Stdio::Null;
  JobChild started = start(command);
  // Touching the memory can take long on a loaded machine.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(test::read_line(started.child.stdout_pipe.get(), 300s).substr(0, 5), "ready");
  started.job.sample_memory();
  started.child.stdin_pipe.reset();  // end of input: the three free their memory and exit
  ASSERT_TRUE(started.child.wait());
  auto peak = started.job.peak_memory();
  ASSERT_TRUE(peak) << peak.error().text();
  EXPECT_GE(*peak, 3 * 200 * kMiB);
  EXPECT_LT(*peak, (3 * 200 + 64) * kMiB);
}

// Many processes that run one program share its pages: the job's memory counts what each holds of
// its own and its share of the rest, not everything each one maps.
TEST_F(JobTest, PagesThatProcessesShareCountOnce) {
  constexpr int kSleepers = 40;
  Command command = quiet("sh", {"-c", "i=0; while [ $i -lt 40 ]; do sleep 100 & i=$((i+1)); done; wait"});
  JobChild started = start(command);
  const auto shell = static_cast<pid_t>(started.child.pid());
  std::uint64_t resident = 0;  // what one of them maps
  const auto sleepers = [&] {
    int running = 0;
    for (const auto& p : test::all_processes()) {
      std::ifstream comm("/proc/" + std::to_string(p.pid) + "/comm"),
          status("/proc/" + std::to_string(p.pid) + "/status");
      std::string name;
      if (p.ppid != shell || !std::getline(comm, name) || name != "sleep") continue;  // not yet exec'd
      ++running;
      for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
          resident = std::max<std::uint64_t>(resident, std::stoull(line.substr(6)) * 1024);
    }
    return running;
  };
  ASSERT_TRUE(test::wait_until([&] { return sleepers() == kSleepers; })) << sleepers();
  ASSERT_GT(resident, 0u);
  auto peak = started.job.peak_memory();  // sampled as it runs
  ASSERT_TRUE(peak) << peak.error().text();
  EXPECT_GT(*peak, 0u);
  EXPECT_LT(*peak, kSleepers * resident / 4) << "one sleep maps " << resident << " bytes";
}

TEST_F(JobTest, ALargeCallerDoesNotCountInItsChildsPeak) {
  // This process holds what a long-running server may hold; a tiny child must not report it.
  constexpr std::size_t kCaller = 384 * kMiB;
  auto block = std::make_unique<char[]>(kCaller);
  std::memset(block.get(), 1, kCaller);
  ASSERT_GE(test::vm_hwm_bytes(), kCaller);
  for (const auto& command : {quiet("true", {}), quiet("sh", {"-c", "true"})}) {
    JobChild started = start(command);
    ASSERT_TRUE(started.child.wait());
    auto peak = started.job.peak_memory();
    ASSERT_TRUE(peak) << peak.error().text();
    EXPECT_GT(*peak, 0u) << command.program;
    EXPECT_LT(*peak, 64 * kMiB) << command.program;
  }
  EXPECT_EQ(static_cast<volatile char*>(block.get())[kCaller - 1], 1);
}

}  // namespace
}  // namespace zephrin::core::platform
