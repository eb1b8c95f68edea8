// Running a child to its end with the core's runner, against real shell scripts: every kind of end,
// the readers and writers of each stream, the time limit's timing, readers that cannot finish, and
// that nothing of the job outlives the run.
#include "core/process/child_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/async/event.h"
#include "core/async/runtime.h"
#include "tests/core/platform/process_probe.h"

namespace zephrin::core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ChildRun shell(std::string script) {
  ChildRun run;
  run.command = test::make_command("sh", {"-c", std::move(script)});
  return run;
}

/// The code of a child that exited by itself, not by a signal; none after any other end.
std::optional<std::int32_t> exit_of(const ChildOutcome& outcome) {
  if (!std::holds_alternative<ProcessEnd::Exited>(outcome.end.value) || outcome.signal) return std::nullopt;
  return outcome.exit_code;
}

/// Collects a stream's lines or bytes from the runner's task.
struct Collected {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::string bytes;
  LineHandler line_handler() {
    return [this](std::string line) {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    };
  }
  ChunkHandler chunk_handler() {
    return [this](std::string_view chunk) {
      std::lock_guard lock(mutex);
      bytes.append(chunk);
    };
  }
};

class ChildRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::ignore_sigpipe();
    runtime_ = new async::Runtime(4);
  }
  static void TearDownTestSuite() {
    delete runtime_;
    runtime_ = nullptr;
  }

  ChildOutcome run(ChildRun run, async::CancellationToken cancel = {}) {
    auto outcome = runtime_->block_on(run_child(std::move(run), std::move(cancel)));
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().text());
    return outcome ? *outcome : ChildOutcome{};
  }

  static async::Runtime* runtime_;
  test::KillOnExit cleanup_;
};

async::Runtime* ChildRunTest::runtime_ = nullptr;

// Each end, and in every one of them the process the script left in the background (in its group or
// in a session of its own) ends with the run and is not left over.
TEST_F(ChildRunTest, EveryEndIsTypedAndEndsTheWholeJob) {
  const std::string background = "sleep 100 & echo $!; setsid sleep 100 & echo $!; ";
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::chrono::milliseconds> time_limit;
    bool cancel_on_output;
    ProcessEnd expected;
    std::optional<std::int32_t> exit_code;
    std::optional<int> signal;
  };
  const Case cases[] = {
      {"exit code", "exit 3", std::nullopt, false, {ProcessEnd::Exited{}}, 3, std::nullopt},
      {"success", "exit 0", std::nullopt, false, {ProcessEnd::Exited{}}, 0, std::nullopt},
      {"killed by a signal", "kill -TERM $$", std::nullopt, false, {ProcessEnd::Exited{}}, 128 + SIGTERM, SIGTERM},
      {"over its time limit",
       "echo ready; while :; do :; done",
       200ms,
       false,
       {ProcessEnd::TimedOut{}},
       std::nullopt,
       std::nullopt},
      {"cancelled",
       "echo ready; exec sleep 100",
       std::nullopt,
       true,
       {ProcessEnd::Cancelled{}},
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    async::CancellationToken cancel;
    std::vector<pid_t> pids;
    std::mutex mutex;
    ChildRun child = shell(background + c.body);
    child.time_limit = c.time_limit;
    child.measure_memory = true;
    child.stdout_reader = LineHandler([&](std::string line) {
      std::lock_guard lock(mutex);
      if (line == "ready" && c.cancel_on_output) cancel.cancel();
      if (line != "ready") pids.push_back(std::atoi(line.c_str()));
    });
    ChildOutcome outcome = run(std::move(child), cancel);
    EXPECT_EQ(outcome.end, c.expected);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(outcome.signal, c.signal);
    EXPECT_EQ(outcome.leftover_processes, 0u);
    EXPECT_TRUE(outcome.readers_finished);
    ASSERT_TRUE(outcome.peak_memory_bytes.has_value());
    EXPECT_GT(*outcome.peak_memory_bytes, 0u);
    ASSERT_EQ(pids.size(), 2u);
    for (pid_t pid : pids) {
      cleanup_.process(pid);
      EXPECT_FALSE(test::is_live(pid)) << pid;
    }
  }
}

TEST_F(ChildRunTest, ATimeLimitEndsTheRunAfterItAndNotLongAfter) {
  for (const auto limit : {0ms, 150ms, 600ms}) {
    SCOPED_TRACE(limit.count());
    ChildRun child = shell("exec sleep 100");
    child.time_limit = limit;
    const auto before = Clock::now();
    ChildOutcome outcome = run(std::move(child));
    const auto took = Clock::now() - before;
    EXPECT_EQ(outcome.end, ProcessEnd{ProcessEnd::TimedOut{}});
    EXPECT_GE(took, limit);
    EXPECT_LT(took, limit + 3s);
  }
}

TEST_F(ChildRunTest, LinesAndChunksOfBothStreams) {
  // A CRLF line, an invalid byte, a last line without its line feed; and a NUL.
  const std::string script = R"(printf 'one\r\ntw\377o\nlast' ; printf 'e1\ne2\000x' >&2)";
  {
    Collected out, err;
    ChildRun child = shell(script);
    child.stdout_reader = out.line_handler();
    child.stderr_reader = err.line_handler();
    EXPECT_EQ(exit_of(run(std::move(child))), 0);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"one", "tw\xEF\xBF\xBDo", "last"}));
    EXPECT_EQ(err.lines, (std::vector<std::string>{"e1", std::string("e2\0x", 4)}));
  }
  {
    Collected out, err;
    ChildRun child = shell(script);
    child.stdout_reader = out.chunk_handler();
    child.stderr_reader = err.chunk_handler();
    (void)run(std::move(child));
    EXPECT_EQ(out.bytes, "one\r\ntw\377o\nlast");
    EXPECT_EQ(err.bytes, std::string("e1\ne2\0x", 7));
  }
  {
    // A line past the bound comes in pieces of the bound, cut between characters, and nothing of it
    // is lost.
    Collected out;
    const std::size_t pad = kMaxLineBytes - 1;
    ChildRun child = shell("head -c " + std::to_string(pad) +
                           " /dev/zero | tr '\\0' a; printf '\\303\\251'; "
                           "head -c " +
                           std::to_string(kMaxLineBytes) + " /dev/zero | tr '\\0' b; printf 'c\\nnext\\n'");
    child.stdout_reader = out.line_handler();
    (void)run(std::move(child));
    ASSERT_EQ(out.lines.size(), 4u);
    EXPECT_EQ(out.lines[0], std::string(pad, 'a'));
    EXPECT_EQ(out.lines[1], "\xC3\xA9" + std::string(kMaxLineBytes - 2, 'b'));
    EXPECT_EQ(out.lines[2], "bbc");
    EXPECT_EQ(out.lines[3], "next");
  }
  {
    // Only one stream read: the other is the null device.
    Collected out;
    ChildRun child = shell("readlink /proc/self/fd/2");
    child.stdout_reader = out.line_handler();
    (void)run(std::move(child));
    EXPECT_EQ(out.lines, (std::vector<std::string>{"/dev/null"}));
  }
}

TEST_F(ChildRunTest, StandardInputIsNullATextOrAWriter) {
  const std::string reader =
      "kind=$(readlink /proc/self/fd/0); case $kind in pipe:*) kind=pipe ;; esac; "
      "wc -c | tr -d ' '; echo $kind";
  const std::string big(1 << 20, 'x');  // more than a pipe holds
  struct Case {
    const char* name;
    StdinSource source;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"none", std::monostate{}, {"0", "/dev/null"}},
      {"empty text", std::string(), {"0", "pipe"}},
      {"large text", big, {"1048576", "pipe"}},
      {"writer",
       StdinWriter([](platform::Fd pipe) -> async::awaitable<void> {
         test::write_all(pipe.get(), "twelve bytes");
         co_return;  // dropping the pipe ends the input
       }),
       {"12", "pipe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Collected out;
    ChildRun child = shell(reader);
    child.stdin_source = c.source;
    child.stdout_reader = out.line_handler();
    EXPECT_EQ(exit_of(run(std::move(child))), 0);
    EXPECT_EQ(out.lines, c.expected);
  }
  // A child that never reads its input is no failure.
  ChildRun ignores = shell("exit 4");
  ignores.stdin_source = big;
  EXPECT_EQ(exit_of(run(std::move(ignores))), 4);
}

TEST_F(ChildRunTest, StartedComesWithThePidBeforeAnyOutput) {
  std::atomic<platform::ProcessId> started{0};
  std::vector<std::pair<platform::ProcessId, std::string>> seen;
  ChildRun child = shell("echo $$");
  child.on_started = [&](platform::ProcessId pid) { started = pid; };
  child.stdout_reader = LineHandler([&](std::string line) { seen.emplace_back(started.load(), line); });
  (void)run(std::move(child));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].first, 0u);
  EXPECT_EQ(std::to_string(seen[0].first), seen[0].second);
}

TEST_F(ChildRunTest, AStartFailureCallsNothing) {
  bool called = false;
  ChildRun child;
  child.command = test::make_command("/nonexistent/zephrin-none");
  child.on_started = [&](platform::ProcessId) { called = true; };
  child.stdout_reader = LineHandler([&](std::string) { called = true; });
  auto outcome = runtime_->block_on(run_child(std::move(child), {}));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().os_code, ENOENT);
  EXPECT_FALSE(called);
}

/// Holds `pid` in a tracing stop from a process outside any job, as a debugger attached to it does;
/// an empty Child where the system does not let it trace.
platform::Child hold_by_tracer(pid_t pid) {
  platform::Command command =
      test::make_command(std::string(ZEPHRIN_TEST_HELPER_DIR) + "/ptrace_hold_helper", {std::to_string(pid)});
  command.stdin_mode = command.stderr_mode = platform::Stdio::Null;
  command.stdout_mode = platform::Stdio::Pipe;
  auto tracer = platform::spawn(command);
  EXPECT_TRUE(tracer) << (tracer ? "" : tracer.error().text());
  if (!tracer) return {};
  const std::string said = test::read_line(tracer->stdout_pipe.get(), 30s);
  if (said == "held") return std::move(*tracer);
  std::cerr << "the holder cannot be traced here: " << said << "\n";
  return {};
}

// A script can stop its job's holder (its parent), and a debugger can hold it in a tracing stop, which
// no signal of its owner ends but a kill: the holder then answers nothing, and the run still ends at
// its time limit or its cancellation, holder included, and nothing the script started outlives it.
TEST_F(ChildRunTest, AStoppedHolderHoldsUpNeitherTheLimitNorTheCancellation) {
  const char* const stop_once = "setsid -f sleep 300; kill -STOP $PPID; echo stopped; exec sleep 300";
  struct Case {
    const char* name;
    const char* script;
    bool cancel_on_output;  // else the time limit ends it
    bool traced = false;    // the holder is held by a tracer from its start
  };
  const Case cases[] = {
      {"stopped, at the time limit", stop_once, false},
      {"stopped, cancelled", stop_once, true},
      {"stopped and continued over and over, at the time limit",
       "setsid -f sh -c 'while kill -CONT $0 && kill -STOP $0; do sleep 0.01; done' $PPID; sleep 0.2; echo stopped; "
       "exec sleep 300",
       false},
      {"held by a tracer, at the time limit", "setsid -f sleep 300; echo stopped; exec sleep 300", false, true},
      {"held by a tracer, cancelled", "setsid -f sleep 300; echo stopped; exec sleep 300", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = test::unique_tag("stopped-holder");
    async::CancellationToken cancel;
    ChildRun child = shell(c.script);
    child.command.set_env("ZEPHRIN_TEST_TAG", tag);
    if (!c.cancel_on_output) child.time_limit = 1s;
    platform::Child tracer;
    bool untraceable = false;
    if (c.traced)
      child.on_started = [&](platform::ProcessId pid) {
        for (const auto& p : test::all_processes())
          if (p.pid == static_cast<pid_t>(pid)) tracer = hold_by_tracer(p.ppid);
        untraceable = !tracer.state();
      };
    child.stdout_reader = LineHandler([&](std::string line) {
      if (c.cancel_on_output && line.find("stopped") != std::string::npos) cancel.cancel();
    });
    // A run that hangs is ended from here, so that the case fails instead of the whole program.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false, hung = false;
    std::thread watchdog([&] {
      std::unique_lock lock(mutex);
      if (ended.wait_for(lock, 60s, [&] { return done; })) return;
      hung = true;
      for (pid_t pid : test::tagged_processes(tag)) ::kill(pid, SIGKILL);
    });
    ChildOutcome outcome = run(std::move(child), cancel);
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    ended.notify_one();
    watchdog.join();
    if (untraceable) continue;
    EXPECT_FALSE(hung) << "the run waited on its stopped holder";
    if (c.cancel_on_output) EXPECT_TRUE(std::holds_alternative<ProcessEnd::Cancelled>(outcome.end.value));
    else EXPECT_TRUE(std::holds_alternative<ProcessEnd::TimedOut>(outcome.end.value));
    EXPECT_EQ(outcome.leftover_processes, 0u);
    EXPECT_TRUE(test::wait_until([&] { return test::tagged_processes(tag).empty(); }))
        << test::tagged_processes(tag).size() << " processes of the job outlived the run";
  }
}

// A process outside the job holds the output pipe open: the run still returns after the grace, and
// the handlers are not called after that.
TEST_F(ChildRunTest, ReadersThatCannotFinishAreStoppedAfterTheGrace) {
  platform::Fd held;
  std::atomic<int> after_return{0};
  std::atomic<bool> returned{false};
  ChildRun child = shell("echo $$; sleep 0.3; echo bye");
  child.reader_grace = 300ms;
  child.stdout_reader = LineHandler([&](std::string line) {
    if (returned) ++after_return;
    if (!held) held.reset(::open(("/proc/" + line + "/fd/1").c_str(), O_WRONLY | O_CLOEXEC));
  });
  const auto before = Clock::now();
  ChildOutcome outcome = run(std::move(child));
  returned = true;
  ASSERT_TRUE(held) << "could not take hold of the pipe";
  EXPECT_EQ(exit_of(outcome), 0);
  EXPECT_FALSE(outcome.readers_finished);
  EXPECT_GE(Clock::now() - before, 600ms);
  test::write_all(held.get(), "late\n");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(after_return, 0);
}

async::awaitable<void> wait_for(async::Event release) { co_await release.wait(); }

// A reader that says it is still handing output on is waited for past the grace, and only then.
TEST_F(ChildRunTest, ABusyReaderIsWaitedForPastTheGrace) {
  for (const bool busy_until_released : {true, false}) {
    SCOPED_TRACE(busy_until_released ? "busy" : "idle");
    async::Event release;
    std::atomic<int> asked{0};
    ChildRun child = shell("exit 0");
    child.reader_grace = 200ms;
    // The reader ends only once released, which the third question does when the reader says yes.
    child.stdout_reader = PipeTask([release](platform::Fd) { return wait_for(release); });
    child.readers_busy = [&] {
      if (++asked == 3 && busy_until_released) release.set();
      return busy_until_released;
    };
    ChildOutcome outcome = run(std::move(child));
    EXPECT_EQ(outcome.readers_finished, busy_until_released);
    // Asked until it said yes the third time, or once when it said no.
    EXPECT_TRUE(busy_until_released ? asked >= 3 : asked == 1) << asked;
    release.set();
  }
}

// The job's peak memory is taken while it runs, where it is asked for: three children that hold
// 200 MiB at once count together, though none is left when the run ends and the first process
// holds little.
TEST_F(ChildRunTest, PeakMemoryIsTheJobsWhileItRuns) {
  constexpr std::uint64_t kMiB = 1 << 20;
  const std::string helper = std::string(ZEPHRIN_TEST_HELPER_DIR) + "/memory_helper 200 <&3";
  ChildRun child = shell("exec 3<&0; for i in 1 2 3; do " + helper + " & done; wait");
  child.measure_memory = true;
  // The three hold their memory until their input ends: a while after the last is ready.
  auto ready = std::make_shared<std::atomic<int>>(0);
  async::Event all_ready;
  child.stdout_reader = LineHandler([ready, all_ready](std::string line) {
    if (line.starts_with("ready") && ready->fetch_add(1) == 2) all_ready.set();
  });
  child.stdin_source = StdinWriter([all_ready](platform::Fd pipe) -> async::awaitable<void> {
    co_await all_ready.wait();
    async::asio::steady_timer hold(co_await async::asio::this_coro::executor, 3s);
    co_await hold.async_wait(async::asio::as_tuple(async::asio::use_awaitable));
    pipe.reset();
  });
  ChildOutcome outcome = run(std::move(child));
  EXPECT_EQ(exit_of(outcome), 0);
  EXPECT_EQ(ready->load(), 3);
  ASSERT_TRUE(outcome.peak_memory_bytes.has_value());
  EXPECT_GE(*outcome.peak_memory_bytes, 3 * 200 * kMiB);
  EXPECT_LT(*outcome.peak_memory_bytes, (3 * 200 + 64) * kMiB);

  // A job whose memory nobody asked for is never sampled, and tells no peak.
  ChildOutcome unmeasured = run(shell("exit 0"));
  EXPECT_EQ(exit_of(unmeasured), 0);
  EXPECT_FALSE(unmeasured.peak_memory_bytes.has_value());
}

}  // namespace
}  // namespace zephrin::core
