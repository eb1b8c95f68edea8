// Running a built program, with /bin/sh scripts standing in for it: standard input, arguments,
// environment and working folder; how each end (exit, signal, time limit, cancellation, start
// failure) is reported; that nothing of the job outlives the run; the events and what the pumps
// measured on the way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <charconv>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/async/runtime.h"
#include "core/engine/run_built_script.h"
#include "core/platform/process.h"
#include "tests/core/engine/run_event_log.h"
#include "tests/core/platform/process_probe.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// What one run gave back and everything its sink saw.
struct RunResult {
  // The event list is a copy taken after the run and the capture is emptied into `captured`, so
  // both can be read without a lock even if a pump is still running.
  ProcessOutcome outcome;
  std::vector<RunEvent> events;
  CapturedOutput captured;
  // Read just before and just after the blocking call, on the steady clock. They bracket the whole
  // run, including the wait for its output, so a test can check both a duration and that
  // `first_output_at` falls inside the run.
  std::chrono::steady_clock::time_point before;
  std::chrono::steady_clock::time_point after;

  // Joins the text pieces of one stream in the order they were captured. Record segments are
  // skipped, so text, record, text comes back as one string: "before\nafter\n" for a script that
  // sends a record between the two lines.
  std::string text(OutputStream stream) const {
    std::string out;
    for (const auto& segment : captured.segments)
      if (const auto* text = std::get_if<CapturedSegment::Text>(&segment.value); text && text->stream == stream)
        out += text->text;
    return out;
  }
  std::string out() const { return text(OutputStream::Stdout); }
  std::string err() const { return text(OutputStream::Stderr); }
  /// The pid of the Started event; 0 without one.
  pid_t started_pid() const {
    for (const auto& event : events)
      if (const auto* stage = std::get_if<RunEvent::Stage>(&event.value))
        if (const auto* started = std::get_if<RunStage::Started>(&stage->stage.value))
          return static_cast<pid_t>(started->pid);
    return 0;
  }
};

// Keeps the words that are a decimal number from end to end and drops the rest: "12 34 ready"
// gives 12 and 34, while "12ab" fails the end check and an overflowing number fails the error
// check. The tests use it to pick pids out of script output.
std::vector<pid_t> numbers_in(const std::string& text) {
  std::vector<pid_t> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    pid_t value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec == std::errc() && end == word.data() + word.size()) out.push_back(value);
  }
  return out;
}

// One runtime serves the whole suite, while each test gets its own temporary folder and engine
// home. Tests can therefore count on a home that no earlier run has touched.
class RunBuiltScriptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::ignore_sigpipe();  // as the mains do: a feeder writing to a closed input gets EPIPE
    runtime_ = new async::Runtime(4);
  }
  static void TearDownTestSuite() {
    delete runtime_;
    runtime_ = nullptr;
  }

  // The engine's home path is built from `dir_`, which is initialized first because it is declared
  // first. Swapping the two members would read a folder that does not exist yet.
  RunBuiltScriptTest() : engine_(dir_ / "home", Settings{}) {}

  /// Writes `body` as an executable /bin/sh script and returns its path.
  fs::path script(const std::string& body) {
    // The counter gives each script its own file, so one test can hold several scripts at the same
    // time without one replacing another.
    const fs::path path = dir_ / ("script" + std::to_string(++scripts_) + ".sh");
    test::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // Runs one executable to its end and gathers everything a test may check. It skips planning from
  // real source code: the request's `code` stays as the test left it, and the executable is handed
  // over ready made.
  RunResult run(const fs::path& executable, RunRequest request, async::CancellationToken cancel = {},
                std::function<void(const RunEvent&)> hook = {}) {
    // Has to come before the context below, which takes its display name from this field. A test
    // that cares about the name sets its own, as the panic test does with "tool.rs".
    if (request.file_name.empty()) request.file_name = "script.rs";
    auto log = std::make_shared<test::EventLog>();
    // Set before the run starts, because the sink reads `hook` without taking the log's mutex.
    log->hook = std::move(hook);
    auto sink = test::sink_into(log);
    auto capture = new_output_capture(true);
    RunResult result;
    result.before = std::chrono::steady_clock::now();
    // The bin name matches the "src/bin/s_x.rs" that the panic test prints, and the lines that
    // test expects, 2 and 4, lie within the ten script lines given here.
    const DiagnosticContext context{.bin_name = "s_x", .display_name = request.file_name, .script_lines = 10};
    // The temporary plan lives until this full expression ends, and `block_on` returns only when
    // the run is done, so the plan and the local variables outlast the coroutine that uses them.
    result.outcome = runtime_->block_on(
        run_built_script(engine_, request, plan_run(request), executable, context, sink, capture, cancel));
    result.after = std::chrono::steady_clock::now();
    result.captured = take_captured_output(capture);
    // A pump that was left reading can still append to the log here, so the events are copied
    // under its mutex.
    std::lock_guard lock(log->mutex);
    result.events = log->events;
    return result;
  }

  static async::Runtime* runtime_;
  test::TempDir dir_;
  Engine engine_;
  int scripts_ = 0;
  // Declared last and so destroyed first, while `dir_` and the engine still exist.
  test::KillOnExit cleanup_;
};

async::Runtime* RunBuiltScriptTest::runtime_ = nullptr;

// True for a death by signal as well: the run reports that as an exit with code 128 plus the
// signal number. It is false for a time limit, a cancellation and an error.
bool is_exited(const ProcessOutcome& o) { return std::holds_alternative<ProcessEnd::Exited>(o.end.value); }

/// How many times the console was told that output was left out.
int notes_of_output_left_out(const std::vector<RunEvent>& events) {
  // The whole text is compared, so a change to the wording of the note has to be made here too.
  int notes = 0;
  for (const auto& event : events)
    if (const auto* err = std::get_if<RunEvent::Stderr>(&event.value))
      notes += err->text ==
               "Output left out: the script's output was still open 5 s after it ended, and nothing more was waited "
               "for.\n";
  return notes;
}

// An absent input and an empty one are different requests: without a value the script reads the
// null device, while an empty string gives it a pipe that ends at once.
TEST_F(RunBuiltScriptTest, StandardInputIsTheNullDeviceAnEmptyPipeOrTheGivenText) {
  // The link of a pipe holds a number that differs from run to run, so the script cuts it down to
  // the word "pipe". The loop then echoes each line until the end of input, which shows that the
  // input is closed and not left open.
  const auto reader = script(R"sh(kind=$(readlink /proc/self/fd/0)
case $kind in pipe:*) kind=pipe ;; esac
while read -r line; do echo "got $line"; done
echo "eof $kind")sh");
  struct Case {
    const char* name;
    std::optional<std::string> stdin_text;
    std::string expected;
  };
  const Case cases[] = {
      {"absent", std::nullopt, "eof /dev/null\n"},
      {"empty", "", "eof pipe\n"},
      {"two lines", "line one\nline two\n", "got line one\ngot line two\neof pipe\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunRequest request;
    request.stdin_text = c.stdin_text;
    auto result = run(reader, request);
    EXPECT_TRUE(is_exited(result.outcome));
    EXPECT_EQ(result.outcome.exit_code, 0);
    EXPECT_EQ(result.out(), c.expected);
  }

  // Input larger than a pipe holds arrives whole; a program that never reads it is no failure.
  const std::string big(1 << 20, 'x');
  // 1 << 20 is 1048576 bytes, the count `wc -c` has to print. A pipe cannot take that much at
  // once, so the input must be fed while the script is reading.
  RunRequest request;
  request.stdin_text = big;
  EXPECT_EQ(run(script("wc -c"), request).out(), "1048576\n");
  // The script exits with most of the input unwritten. With SIGPIPE ignored for the suite the
  // feeder gets an error instead of ending the test process, and the exit code stays the script's
  // own 4.
  auto ignored = run(script("exit 4"), request);
  EXPECT_TRUE(is_exited(ignored.outcome));
  EXPECT_EQ(ignored.outcome.exit_code, 4);
}

TEST_F(RunBuiltScriptTest, ArgumentsAndEnvironmentComeFromTheRequest) {
  // The brackets make empty arguments and inner spaces visible: "a b", "" and "c" print as [a
  // b][][c]. The `-unset` form tells a variable that is missing from one that is set but empty.
  const auto echo = script(R"sh(for a in "$@"; do printf '[%s]' "$a"; done
echo
echo "protocol=${ZEPHRIN_PROTOCOL-unset} other=${OTHER-unset}")sh");
  using Env = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    bool test;
    std::vector<std::string> args;
    Env env;
    std::string expected;
  };
  // In the last case the protocol variable is given as 7 and then as 2, and the script sees 2.
  // That case has no arguments, so its first output line is empty and the expected text begins
  // with a newline.
  const Case cases[] = {
      {"plain run", false, {"a b", "", "c"}, {}, "[a b][][c]\nprotocol=1 other=unset\n"},
      {"test run puts the colour option first",
       true,
       {"--color", "x"},
       {},
       "[--color][never][--color][x]\nprotocol=1 other=unset\n"},
      {"later pairs override earlier ones and the protocol value",
       false,
       {},
       Env{{"ZEPHRIN_PROTOCOL", "7"}, {"OTHER", "v"}, {"ZEPHRIN_PROTOCOL", "2"}},
       "\nprotocol=2 other=v\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunRequest request;
    request.test = c.test;
    request.args = c.args;
    request.env = c.env;
    EXPECT_EQ(run(echo, request).out(), c.expected);
  }
}

// `pwd -P` prints the path with symbolic links resolved, so the expected side goes through
// `canonical` as well. Otherwise a temporary folder behind a link would make equal folders compare
// as different.
TEST_F(RunBuiltScriptTest, WorkingFolderIsCreatedScratchByDefault) {
  const auto pwd = script("pwd -P");
  const fs::path scratch = engine_.home() / "scratch";
  // Without this check a folder made when the engine was constructed would pass as one made by the
  // run.
  ASSERT_FALSE(fs::exists(scratch));
  const std::string in_scratch = run(pwd, RunRequest{}).out();
  ASSERT_TRUE(fs::is_directory(scratch));
  EXPECT_EQ(in_scratch, fs::canonical(scratch).string() + "\n");

  RunRequest request;
  // None of the three levels exists yet, so the run has to create the parents too.
  request.working_dir = dir_ / "deep" / "er" / "folder";
  const std::string in_given = run(pwd, request).out();
  ASSERT_TRUE(fs::is_directory(*request.working_dir));
  EXPECT_EQ(in_given, fs::canonical(*request.working_dir).string() + "\n");
}

TEST_F(RunBuiltScriptTest, ExitCodesSignalsAndMeasurements) {
  struct Case {
    const char* name;
    std::string body;
    int code;
    bool writes;
  };
  // A signal shows up in the exit code as a shell would give it: 128 + 9 = 137 and 128 + 15 = 143.
  // The SIGKILL case writes to standard error alone, which must count as first output as much as
  // standard output does.
  const Case cases[] = {
      {"success, silent", "exit 0", 0, false},
      {"failure code", "echo out; exit 3", 3, true},
      {"killed by SIGKILL", "echo err >&2; kill -KILL $$", 128 + 9, true},
      {"killed by SIGTERM", "kill -TERM $$", 128 + 15, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run(script(c.body), RunRequest{});
    EXPECT_TRUE(is_exited(result.outcome));
    EXPECT_EQ(result.outcome.exit_code, c.code);
    ASSERT_TRUE(result.outcome.peak_memory_bytes.has_value());
    EXPECT_GT(*result.outcome.peak_memory_bytes, 0u);
    EXPECT_EQ(result.outcome.leftover_processes, 0u);
    EXPECT_FALSE(result.outcome.panic.has_value());
    EXPECT_EQ(result.outcome.first_output_at.has_value(), c.writes);
    if (result.outcome.first_output_at) {
      EXPECT_GE(*result.outcome.first_output_at, result.before);
      EXPECT_LE(*result.outcome.first_output_at, result.after);
    }
  }
}

// The shell prints its own pid, which has to equal the pid in the event. The event must therefore
// name the script itself and not the holder process that is its parent.
TEST_F(RunBuiltScriptTest, StartedEventWithThePidComesBeforeAnyOutput) {
  auto result = run(script("echo $$; echo oops >&2; echo more"), RunRequest{});
  ASSERT_FALSE(result.events.empty());
  const auto* stage = std::get_if<RunEvent::Stage>(&result.events.front().value);
  ASSERT_NE(stage, nullptr);
  const auto* started = std::get_if<RunStage::Started>(&stage->stage.value);
  ASSERT_NE(started, nullptr);
  // The output is the pid followed by "more", which is not a number and is dropped. If no pid was
  // printed, `at(0)` throws and the test fails instead of reading past the end.
  EXPECT_EQ(numbers_in(result.out()).at(0), static_cast<pid_t>(started->pid));
  int stage_events = 0;
  bool saw_stdout = false, saw_stderr = false;
  for (const auto& event : result.events) {
    stage_events += std::holds_alternative<RunEvent::Stage>(event.value);
    saw_stdout |= std::holds_alternative<RunEvent::Stdout>(event.value);
    saw_stderr |= std::holds_alternative<RunEvent::Stderr>(event.value);
  }
  EXPECT_EQ(stage_events, 1);
  EXPECT_TRUE(saw_stdout);
  EXPECT_TRUE(saw_stderr);
}

// The sleep inherits the script's standard output, so that pipe stays open for as long as the
// sleep lives, although the shell has exited with code 0.
TEST_F(RunBuiltScriptTest, BackgroundProcessOfAnExitedScriptIsEnded) {
  auto result = run(script("sleep 1000 &\necho $!\nexit 0"), RunRequest{});
  const auto pids = numbers_in(result.out());
  ASSERT_EQ(pids.size(), 1u);
  // Registered before the checks, so the pid is known to the cleanup whichever of them fails.
  cleanup_.process(pids[0]);
  EXPECT_TRUE(is_exited(result.outcome));
  EXPECT_EQ(result.outcome.exit_code, 0);
  EXPECT_EQ(result.outcome.leftover_processes, 0u);
  EXPECT_FALSE(test::is_live(pids[0]));
  EXPECT_EQ(test::live_in_group(result.started_pid()), 0);
}

// Every end other than an exit leaves no exit code and no process of the job behind.
TEST_F(RunBuiltScriptTest, TimeLimitAndCancellationEndTheWholeJob) {
  // Both scripts start a child and print its pid and their own, so the test can check each process
  // by itself. This one spins in the shell; the next sits in `wait`, and its "ready" ends the
  // line, after both pids.
  const auto busy = script("sleep 1000 &\necho $! $$\nwhile :; do :; done");
  const auto waiting = script("sleep 1000 &\necho $! $$ ready\nwait");
  struct Case {
    const char* name;
    fs::path executable;
    std::optional<std::chrono::milliseconds> timeout;
    enum { None, Before, OnOutput } cancel;
    ProcessEnd expected;
  };
  // The token cancelled in advance and the zero limit do not keep the program from starting: a
  // Started event is still required below, and the run then ends with the expected reason.
  const Case cases[] = {
      {"endless loop past its time limit", busy, 300ms, Case::None, ProcessEnd{ProcessEnd::TimedOut{}}},
      {"a zero time limit", waiting, 0ms, Case::None, ProcessEnd{ProcessEnd::TimedOut{}}},
      {"cancelled while it runs", waiting, std::nullopt, Case::OnOutput, ProcessEnd{ProcessEnd::Cancelled{}}},
      {"cancelled before it starts", waiting, std::nullopt, Case::Before, ProcessEnd{ProcessEnd::Cancelled{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunRequest request;
    request.timeout = c.timeout;
    async::CancellationToken token;
    if (c.cancel == Case::Before) token.cancel();
    std::function<void(const RunEvent&)> hook;
    if (c.cancel == Case::OnOutput) {
      // The lambda keeps a copy of the token, and cancelling that copy has to reach the one passed
      // to the run. Waiting for "ready" means that the sleep has been started and its pid printed
      // before the cancellation.
      hook = [token](const RunEvent& event) {
        const auto* out = std::get_if<RunEvent::Stdout>(&event.value);
        if (!out) return;
        const auto* text = std::get_if<StdoutItem::Text>(&out->item.value);
        if (text && text->text.find("ready") != std::string::npos) token.cancel();
      };
    }
    auto result = run(c.executable, request, token, hook);
    // Done before the assertions, so a failed one that leaves the test early does not lose track
    // of these processes.
    for (pid_t pid : numbers_in(result.out())) cleanup_.process(pid);
    const pid_t group = result.started_pid();
    ASSERT_GT(group, 0);
    cleanup_.group(group);
    EXPECT_EQ(result.outcome.end, c.expected);
    // For the 300 ms case the run must take at least 300 ms and less than 3.3 s. That upper bound
    // is below the 5 s wait for open output, so a child that survived and held the pipe would be
    // noticed here too.
    if (c.timeout) {
      // Counted from the start, so the run takes the limit at least, and not much more.
      EXPECT_GE(result.after - result.before, *c.timeout);
      EXPECT_LT(result.after - result.before, *c.timeout + 3s);
    }
    EXPECT_FALSE(result.outcome.exit_code.has_value());
    EXPECT_EQ(result.outcome.leftover_processes, 0u);
    EXPECT_EQ(test::live_in_group(group), 0);
    for (pid_t pid : numbers_in(result.out())) EXPECT_FALSE(test::is_live(pid)) << pid;
  }
}

TEST_F(RunBuiltScriptTest, HugeTimeLimitMeansNoDeadline) {
  RunRequest request;
  // The largest count of milliseconds does not fit once it is converted to a finer clock unit and
  // added to the current time. A deadline computed that way could land in the past and end the
  // script at once.
  request.timeout = std::chrono::milliseconds::max();
  auto result = run(script("echo fine"), request);
  EXPECT_TRUE(is_exited(result.outcome));
  EXPECT_EQ(result.outcome.exit_code, 0);
  EXPECT_EQ(result.out(), "fine\n");
}

TEST_F(RunBuiltScriptTest, StartFailureReportsTheErrorAndNothingElse) {
  // A plain file where a parent folder is needed makes "a-file/sub" impossible to create, whatever
  // rights the test runs with.
  test::write_file(dir_ / "a-file", "x");
  struct Case {
    const char* name;
    fs::path executable;
    std::optional<fs::path> working_dir;
  };
  // The script of the second case is fine in itself, so the folder is the sole cause of failure,
  // and an empty event list proves that the script was not started.
  const Case cases[] = {
      {"missing program", dir_ / "no-such-program", std::nullopt},
      {"working folder cannot be made", script("echo never"), dir_ / "a-file" / "sub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunRequest request;
    request.working_dir = c.working_dir;
    auto result = run(c.executable, request);
    const auto* error = std::get_if<ProcessEnd::Error>(&result.outcome.end.value);
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(error->text.empty());
    EXPECT_TRUE(result.events.empty());
    EXPECT_TRUE(result.captured.segments.empty());
    EXPECT_FALSE(result.outcome.exit_code.has_value());
    EXPECT_FALSE(result.outcome.peak_memory_bytes.has_value());
    EXPECT_FALSE(result.outcome.first_output_at.has_value());
    EXPECT_FALSE(result.outcome.panic.has_value());
    EXPECT_EQ(result.outcome.leftover_processes, 0u);
  }
}

// A script that kills its job's holder (its parent) has started and run: that is no start failure,
// and it says so whether the script dies with its holder or lives on until the job ends it.
TEST_F(RunBuiltScriptTest, AScriptThatKillsItsHolderRanAndIsNoStartFailure) {
  // In the first body the shell turns into the sleep and keeps its pid. In the second the sleep is
  // sent to a session of its own and the shell reaches its last command, so what remains is
  // outside the script's group.
  for (const char* body : {"echo ran\nkill -9 $PPID\nexec sleep 300", "echo ran\nsetsid -f sleep 300\nkill -9 $PPID"}) {
    SCOPED_TRACE(body);
    RunRequest request;
    // A fresh tag for each body. The environment is inherited, so the tag finds the sleep even
    // after it has left the group, and leftovers of one body are not taken for those of the other.
    const std::string tag = test::unique_tag("holder-killer");
    request.env.emplace_back("ZEPHRIN_TEST_TAG", tag);
    auto result = run(script(body), request);
    const ProcessEnd expected{ProcessEnd::Error{"the script's job holder was killed while it ran", true}};
    EXPECT_EQ(result.outcome.end, expected);
    EXPECT_EQ(result.out(), "ran\n");
    EXPECT_GT(result.started_pid(), 0);
    EXPECT_FALSE(result.outcome.exit_code.has_value());
    // Polled instead of checked once, because processes may take a moment to disappear after their
    // holder was killed.
    EXPECT_TRUE(test::wait_until([&] { return test::tagged_processes(tag).empty(); }));
  }
}

TEST_F(RunBuiltScriptTest, FirstPanicOnStandardErrorIsMappedToTheScript) {
  const auto panics = script(R"sh(printf "thread 'main' panicked at src/bin/s_x.rs:3:5:\nmsg\n" >&2
sleep 0.2
printf "thread 'main' panicked at src/bin/s_x.rs:5:1:\nsecond\n" >&2
exit 101)sh");
  RunRequest request;
  request.file_name = "tool.rs";
  auto result = run(panics, request);
  EXPECT_EQ(result.outcome.exit_code, 101);
  EXPECT_EQ(result.outcome.panic, (ScriptPanic{2, 5, "msg"}));
  EXPECT_NE(result.err().find("panicked at tool.rs:2:5:\nmsg\n"), std::string::npos) << result.err();
  EXPECT_NE(result.err().find("panicked at tool.rs:4:1:\nsecond\n"), std::string::npos) << result.err();
}

// A process outside the job keeps the output pipe open: the run still returns, after 5 s.
TEST_F(RunBuiltScriptTest, PumpsStillReadingFiveSecondsAfterTheEndAreLeftRunning) {
  // Emptied first, so that the warnings counted below come from this run.
  auto& logs = test::LogCapture::instance();
  (void)logs.take();
  // Lives to the end of the test, and so past the run. When it closes, the last write end of the
  // script's output goes and a pump still reading can finish.
  platform::Fd held;
  // Opening the script's descriptor through /proc gives the test process a write end of the same
  // pipe. The test process is not part of the job, so ending the job does not close it.
  auto hook = [&held](const RunEvent& event) {
    const auto* stage = std::get_if<RunEvent::Stage>(&event.value);
    const auto* started = stage ? std::get_if<RunStage::Started>(&stage->stage.value) : nullptr;
    if (started) held.reset(::open(("/proc/" + std::to_string(started->pid) + "/fd/1").c_str(), O_WRONLY | O_CLOEXEC));
  };
  // The sleep keeps the script alive long enough for the hook to open its descriptor, which is
  // gone once the script exits.
  auto result = run(script("sleep 0.3\necho done"), RunRequest{}, {}, hook);
  ASSERT_TRUE(held) << "could not take hold of the script's output";
  EXPECT_TRUE(is_exited(result.outcome));
  EXPECT_EQ(result.outcome.exit_code, 0);
  EXPECT_EQ(result.outcome.leftover_processes, 0u);
  EXPECT_GE(result.after - result.before, 5s);
  int warnings = 0;
  for (const auto& event : logs.take())
    warnings += event.level == log::Level::Warn && event.target == "zephrin_core::engine" &&
                event.message == "output pumps did not finish within 5 s of the script ending";
  EXPECT_EQ(warnings, 1);
  // The note travels as a standard error event to the sink but is kept out of the capture, so the
  // events hold it while `err()` stays empty.
  EXPECT_EQ(notes_of_output_left_out(result.events), 1) << "the console is told that output was left out";
  EXPECT_EQ(result.err(), "") << "the note is not the script's output";
}

// A record that takes longer to show than the wait after the end lasts is not cut off, nor is the
// output after it.
TEST_F(RunBuiltScriptTest, ARecordStillBeingShownWhenTheWaitEndsIsWaitedFor) {
  auto& logs = test::LogCapture::instance();
  (void)logs.take();
  // The sink calls the hook directly, so sleeping here keeps the pump inside the delivery of this
  // record for 6.5 s, well past the end of the short script.
  auto hook = [](const RunEvent& event) {
    const auto* out = std::get_if<RunEvent::Stdout>(&event.value);
    // Showing this record takes longer than the 5 s the pumps are given after the end.
    if (out && std::holds_alternative<StdoutItem::Record>(out->item.value)) std::this_thread::sleep_for(6500ms);
  };
  auto result = run(script(R"sh(printf 'before\n\036ZXQ1 2\n{}\n'; echo after)sh"), RunRequest{}, {}, hook);
  EXPECT_EQ(result.outcome.exit_code, 0);
  EXPECT_EQ(result.out(), "before\nafter\n");
  // Text, record, text: what followed the record was read after the delay and not dropped.
  ASSERT_EQ(result.captured.segments.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<CapturedSegment::Record>(result.captured.segments[1].value));
  EXPECT_EQ(notes_of_output_left_out(result.events), 0);
  for (const auto& event : logs.take()) EXPECT_NE(event.level, log::Level::Warn) << event.message;
}

// Processes the script sends out of its group, or hands to init, still end with the run.
TEST_F(RunBuiltScriptTest, ProcessesThatLeaveTheGroupEndWithTheRun) {
  // The process that leaves writes its pid to the file named by $1; the script waits for it.
  const std::string leaver = "sh -c 'echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; exec sleep 1000' _ \"$1\"";
  // Each way leaves the group differently: a new session in the background, a new session whose
  // starter forks, and a subshell that exits and orphans its child. The pid file is written under
  // another name and then moved, so the waiting script cannot see it half written, and `exec`
  // keeps the written pid valid for the sleep.
  const std::pair<const char*, std::string> cases[] = {
      {"setsid", "setsid " + leaver + " &"},
      {"setsid -f", "setsid -f " + leaver},
      {"double fork", "(setsid " + leaver + " &)"},
  };
  for (const auto& [name, start] : cases) {
    SCOPED_TRACE(name);
    // Uses the counter before `script` raises it, so the cases get 0.pid, 1.pid and 2.pid. A
    // shared name would let a later script find the earlier file and stop waiting too soon.
    const fs::path pid_file = dir_ / (std::to_string(scripts_) + ".pid");
    RunRequest request;
    request.args = {pid_file.string()};
    auto result = run(script(start + "\nwhile [ ! -s \"$1\" ]; do sleep 0.01; done"), request);
    const auto pids = numbers_in(test::read_file(pid_file));
    ASSERT_EQ(pids.size(), 1u);
    cleanup_.process(pids[0]);
    EXPECT_TRUE(is_exited(result.outcome));
    EXPECT_EQ(result.outcome.exit_code, 0);
    EXPECT_EQ(result.outcome.leftover_processes, 0u);
    EXPECT_FALSE(test::is_live(pids[0])) << "process " << pids[0] << " outlived the run";
  }
}

// The caller here holds what a long-running server may hold; the peak of a tiny script is its own.
TEST_F(RunBuiltScriptTest, PeakMemoryOfATinyScriptLeavesOutALargeCaller) {
  // 384 MiB, six times the 64 MiB allowed to the script below. If the caller's memory were counted
  // in the script's peak, the result could not stay under that bound.
  constexpr std::size_t kCaller = std::size_t{384} << 20;
  auto block = std::make_unique<char[]>(kCaller);
  // Writing to every byte makes the pages resident; the check that follows confirms it from the
  // process's own peak.
  std::memset(block.get(), 1, kCaller);
  ASSERT_GE(test::vm_hwm_bytes(), kCaller);
  auto result = run(script("exit 0"), RunRequest{});
  ASSERT_TRUE(result.outcome.peak_memory_bytes.has_value());
  EXPECT_LT(*result.outcome.peak_memory_bytes, std::uint64_t{64} << 20);
  // Reading through a volatile pointer after the run keeps the block in use until then, so the
  // compiler may not drop it or its contents earlier.
  EXPECT_EQ(static_cast<volatile char*>(block.get())[kCaller - 1], 1);
}

}  // namespace
}  // namespace zephrin::core
