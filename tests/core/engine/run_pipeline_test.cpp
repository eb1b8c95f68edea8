// Whole runs through Engine::run with the real cargo: every script mode, dump records, panics, the
// test harness, header and compile errors, time limit, cancellation and replacement by name, standard
// input, warm sets, metrics lines and history copies. One engine home serves every case; each case
// uses script names of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/async/runtime.h"
#include "core/async/work_before_exit.h"
#include "core/engine/history.h"
#include "core/engine/run_pipeline.h"
#include "core/json/json.h"
#include "core/logging/log.h"
#include "core/metrics/metrics.h"
#include "core/platform/process.h"
#include "tests/core/engine/run_event_log.h"
#include "tests/core/platform/process_probe.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/rust_test_home.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;
using json::Json;
using test::EventLog;
using test::keys_of;
using test::sink_into;

// Naming this one crate gives a set of two in the metrics of the async case, where the scripts
// without a header have one.
constexpr const char* kTokioHeader =
    "//! ```cargo\n//! [dependencies]\n//! tokio = { version = \"1\", features = [\"full\"] }\n//! ```\n";
constexpr const char* kSerdeJsonHeader = "//! ```cargo\n//! [dependencies]\n//! serde_json = \"1\"\n//! ```\n";

// Gives the position of the first event with this stage, or -1. Since -1 is less than any
// position, a bare "comes before" comparison also passes when the earlier stage is missing, so a
// test must first check that it is there.
template <class Stage>
std::ptrdiff_t stage_index(const std::vector<RunEvent>& events) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (const auto* stage = std::get_if<RunEvent::Stage>(&events[i].value);
        stage && std::holds_alternative<Stage>(stage->stage.value)) {
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  return -1;
}

// Empty when the run did not capture. Standard error and records are left out, so a test of their
// place in the stream reads the segments itself.
std::string stdout_of(const RunReport& report) {
  std::string text;
  if (!report.output) return text;
  for (const auto& segment : report.output->segments) {
    if (const auto* piece = std::get_if<CapturedSegment::Text>(&segment.value);
        piece && piece->stream == OutputStream::Stdout) {
      text += piece->text;
    }
  }
  return text;
}

// Gathers the status, the build log, the diagnostics and the text of both streams, mainly as the
// message of a failed assertion. One test also searches it for words that must appear in none of
// these.
std::string describe(const RunReport& report) {
  std::string text = run_status_debug_text(report.status) + "\n" + report.build_log;
  for (const auto& d : report.diagnostics) text += "diagnostic: " + d.message + "\n";
  if (report.output) {
    for (const auto& segment : report.output->segments) {
      if (const auto* piece = std::get_if<CapturedSegment::Text>(&segment.value)) text += piece->text;
    }
  }
  return text;
}

// Bins are shared by every home of the build tree, so this program's names carry its own prefix.
std::string script_name(std::string_view name) { return "pipeline_" + std::string(name); }

// Capture is switched on because `stdout_of` and most checks need the output; a test that wants
// none turns it off again. The script name decides which runs replace each other, so each test
// keeps to names of its own.
RunRequest request(std::string_view name, std::string code) {
  RunRequest r;
  r.name = script_name(name);
  r.file_name = "script.rs";
  r.code = std::move(code);
  r.capture = true;
  return r;
}

/// The tag this program gives the scripts it runs, which every process they start inherits: the
/// processes counted below are this program's own, whatever others on the machine run or left.
const std::string& process_tag() {
  // Built on the first call and kept, so each run and each later search use the same value. The
  // pid tells this process apart from another copy of the test program running at the same time.
  static const std::string tag = "ZEPHRIN_TEST_TAG=pipeline-" + std::to_string(::getpid());
  return tag;
}

// Splits the tag at its first equals sign into the name and the value of an environment pair. A
// run that does not go through here starts processes that `live_processes_with` cannot see.
RunRequest tagged(RunRequest r) {
  const auto& tag = process_tag();
  r.env.emplace_back(tag.substr(0, tag.find('=')), tag.substr(tag.find('=') + 1));
  return r;
}

/// Live processes of this program's tagged runs whose command line is exactly `argv`.
std::size_t live_processes_with(const std::vector<std::string>& argv) {
  // The kernel lists a command line with a NUL after each argument, the last one included, so
  // {"sleep", "4242.25"} becomes "sleep", NUL, "4242.25", NUL. Comparing the whole string keeps a
  // shell that merely mentions the command from matching.
  std::string wanted;
  for (const auto& arg : argv) wanted += arg + '\0';
  std::size_t found = 0;
  for (pid_t pid : test::live_tagged(process_tag())) {
    // A process that ends between the listing and this read gives an empty string, which does not
    // equal the wanted one and so is not counted.
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    found += std::string(std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>()) == wanted;
  }
  return found;
}

// The home, engine and runtime are built once and shared by the tests, so crates built for one
// test may be warm for a later one. Checks on metrics therefore compare with a count taken just
// before the run.
class PipelineTest : public ::testing::Test {
 protected:
  // The order of the members matters: the engine is made from the home, so the home comes first.
  // Destruction goes the other way, so the runtime goes before the engine and the home that its
  // work uses.
  struct Shared {
    test::RustTestHome home;
    std::shared_ptr<Engine> engine = home.make_engine();
    async::Runtime runtime{2};
  };

  static void SetUpTestSuite() {
    platform::ignore_sigpipe();
    (void)test::LogCapture::instance();  // installs the process's sink
    shared_ = new Shared();
  }
  static void TearDownTestSuite() {
    // Work such as history copies may still be queued. It has to finish while the runtime, the
    // engine and the home exist.
    async::finish_work_before_exit();
    delete shared_;
    shared_ = nullptr;
  }

  static Engine& engine() { return *shared_->engine; }
  static const fs::path& home() { return shared_->home.home(); }

  // Blocks the test thread until the report is there. The defaults mean a run with no sink and
  // with a token that nobody cancels.
  static RunReport run(RunRequest r, RunEventSink sink = nullptr, async::CancellationToken parent = {}) {
    return shared_->runtime.block_on(engine().run(std::move(r), std::move(parent), std::move(sink)));
  }

  /// Starts a run on the runtime without waiting for it.
  static std::future<RunReport> start(RunRequest r, RunEventSink sink = nullptr) {
    // The returned future is the caller's hold on the run, which goes on by itself on the runtime.
    // This lets a test act on a run in progress, for example by starting another under the same
    // name.
    return async::asio::co_spawn(shared_->runtime.io(),
                                 engine().run(std::move(r), async::CancellationToken(), std::move(sink)),
                                 async::asio::use_future);
  }

  // Reads all metrics files again on each call and parses line by line. A line that is not
  // complete JSON throws, so a damaged file fails the test that reads it.
  static std::vector<Json> metric_lines() {
    std::vector<Json> lines;
    for (const auto& file : list_metrics_files(home())) {
      std::ifstream in(file);
      for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    }
    return lines;
  }

  /// The lines a run added, without the warm-up builds' own.
  static std::vector<Json> run_lines_since(std::size_t before) {
    // `before` is an index into the unfiltered list, so warm-up lines have to be dropped after
    // slicing and not before. It also relies on new lines coming last in the order in which the
    // files are listed.
    std::vector<Json> lines = metric_lines();
    std::vector<Json> added;
    for (std::size_t i = before; i < lines.size(); ++i) {
      if (lines[i]["event"] != "prewarm.build") added.push_back(lines[i]);
    }
    return added;
  }

  static inline Shared* shared_ = nullptr;
};

// The modes are told apart by the script text alone: bare statements, a `main` of its own, and an
// `await` at the top level. A script that fails while running leaves the same three metrics lines
// as one that succeeds.
TEST_F(PipelineTest, EachScriptModeRunsAndLeavesItsMetrics) {
  struct Case {
    const char* name;
    std::string code;
    ScriptMode mode;
    RunStatus status;
    std::int32_t exit_code;
    const char* stdout_text;
    std::size_t crates;
  };
  // In the first case "5" is parsed and raised by one, which gives n+1=6. In the second "first" is
  // printed before the parse of "x" fails, so there is a first output although the run fails.
  const std::vector<Case> cases = {
      {"modes_statements", "let n: i32 = \"5\".parse::<i32>()?;\nprintln!(\"n+1={}\", n + 1);\n",
       ScriptMode::Statements, RunStatus{RunStatus::Success{}}, 0, "n+1=6\n", 1},
      // `?` on a failed parse leaves main with the error: exit code 1.
      {"modes_question_fails", "println!(\"first\");\nlet n: i32 = \"x\".parse::<i32>()?;\nprintln!(\"{}\", n);\n",
       ScriptMode::Statements, RunStatus{RunStatus::Failed{}}, 1, "first\n", 1},
      {"modes_program", "fn main() {\n    println!(\"program mode\");\n}\n", ScriptMode::Program,
       RunStatus{RunStatus::Success{}}, 0, "program mode\n", 1},
      {"modes_async",
       std::string(kTokioHeader) +
           "tokio::time::sleep(std::time::Duration::from_millis(5)).await;\nprintln!(\"async mode\");\n",
       ScriptMode::Async, RunStatus{RunStatus::Success{}}, 0, "async mode\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = metric_lines().size();
    const RunReport report = run(request(c.name, c.code));
    ASSERT_EQ(report.status, c.status) << describe(report);
    EXPECT_EQ(report.mode, c.mode);
    EXPECT_EQ(report.exit_code, c.exit_code);
    EXPECT_EQ(stdout_of(report), c.stdout_text);
    // An assertion and not an expectation, because the lines below read these optional values.
    ASSERT_TRUE(report.build_ms && report.run_ms && report.first_output_ms);
    // The total also covers what happens around building and running, so it may be larger than
    // their sum but not smaller.
    EXPECT_GE(report.total_ms, *report.build_ms + *report.run_ms);
    EXPECT_FALSE(report.tests);
    EXPECT_TRUE(report.peak_memory_bytes);

    const std::vector<Json> lines = run_lines_since(before);
    // One line each for the total, the first output and the build, in that order. A silent script
    // leaves out the second.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["event"], "run.total");
    // The keys are compared as a list, so their order in the line is part of what is checked, not
    // just their presence.
    EXPECT_EQ(keys_of(lines[0]), (std::vector<std::string>{"ts", "event", "ms", "build_ms", "run_ms", "first_output_ms",
                                                           "prepare_ms", "status", "release"}));
    EXPECT_EQ(lines[0]["status"], run_status_debug_text(c.status));
    EXPECT_EQ(lines[0]["release"], false);
    EXPECT_EQ(lines[0]["build_ms"], *report.build_ms);
    // Whether the crates had to be prepared depends on what ran earlier in this home. The test
    // does not assume either and asks that the metrics line agree with the report.
    EXPECT_EQ(lines[0]["prepare_ms"].is_null(), !report.prepare_crates_ms);
    EXPECT_EQ(lines[1]["event"], "run.first_output");
    EXPECT_EQ(lines[1]["crates"], c.crates);
    EXPECT_EQ(lines[2]["event"], "run.build");
    EXPECT_EQ(keys_of(lines[2]), (std::vector<std::string>{"ts", "event", "ms"}));
  }
}

// The assertion in the script holds, so the run succeeds without a byte of output. An absent first
// output must not be reported as zero.
TEST_F(PipelineTest, SilentProgramHasNoFirstOutput) {
  const std::size_t before = metric_lines().size();
  const RunReport report = run(request("silent", "let quiet = 1 + 1;\nassert_eq!(quiet, 2);\n"));
  ASSERT_EQ(report.status, RunStatus{RunStatus::Success{}}) << describe(report);
  EXPECT_FALSE(report.first_output_ms);
  // The capture exists but is empty, which differs from a run that did not ask for one.
  ASSERT_TRUE(report.output);
  EXPECT_TRUE(report.output->segments.empty());
  const std::vector<Json> lines = run_lines_since(before);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["event"], "run.total");
  // The key stays in the line with a null value, while the separate first output line is not
  // written at all.
  EXPECT_TRUE(lines[0]["first_output_ms"].is_null());
  EXPECT_EQ(lines[1]["event"], "run.build");
}

// The two runs share their code but not their script name. The second can skip preparation because
// the crate set is already built, not because the same script ran before. The first must be the
// first use of this set in the shared home.
TEST_F(PipelineTest, WarmSetSkipsPreparationButStillAnnouncesTheBuild) {
  const std::string code = std::string(kSerdeJsonHeader) + "println!(\"{}\", serde_json::json!({\"a\": 1}));\n";

  auto cold_log = std::make_shared<EventLog>();
  const RunReport cold = run(request("warm_first", code), sink_into(cold_log));
  ASSERT_EQ(cold.status, RunStatus{RunStatus::Success{}}) << describe(cold);
  EXPECT_TRUE(cold.prepare_crates_ms);
  EXPECT_EQ(stdout_of(cold), "{\"a\":1}\n");
  const auto cold_events = cold_log->snapshot();
  const auto preparing = stage_index<RunStage::PreparingCrates>(cold_events);
  ASSERT_GE(preparing, 0);
  // The header names serde_json alone, yet the stage lists serde as well: the names are those of
  // the whole set to be prepared, not just the ones the script asked for.
  EXPECT_EQ(std::get<RunStage::PreparingCrates>(std::get<RunEvent::Stage>(cold_events[preparing].value).stage.value)
                .dependency_names,
            (std::vector<std::string>{"serde", "serde_json"}));
  // The position of the first stage is already known to be 0 or more, so together with the next
  // line this proves that all three stages are present and in order.
  EXPECT_LT(preparing, stage_index<RunStage::Building>(cold_events));
  EXPECT_LT(stage_index<RunStage::Building>(cold_events), stage_index<RunStage::Started>(cold_events));

  auto warm_log = std::make_shared<EventLog>();
  const RunReport warm = run(request("warm_second", code), sink_into(warm_log));
  ASSERT_EQ(warm.status, RunStatus{RunStatus::Success{}}) << describe(warm);
  EXPECT_FALSE(warm.prepare_crates_ms);
  const auto warm_events = warm_log->snapshot();
  EXPECT_EQ(stage_index<RunStage::PreparingCrates>(warm_events), -1);
  // Checked on its own, because a missing stage would give -1 and slip through the comparison
  // below.
  EXPECT_GE(stage_index<RunStage::Building>(warm_events), 0);
  EXPECT_LT(stage_index<RunStage::Building>(warm_events), stage_index<RunStage::Started>(warm_events));
}

// The run's last stage comes from the run entry once the job is no longer registered, also for a
// run that ended before anything was built.
TEST_F(PipelineTest, TheFinishedStageComesOnceAfterTheJobHasEnded) {
  struct Case {
    const char* name;
    std::string code;
    RunStatus status;
  };
  // The second script opens a cargo block and does not close it, so it ends as a compile error
  // before any build. The last stage has to come for it just as for the script that ran.
  const std::vector<Case> cases = {
      {"finished_ran", "println!(\"ran\");\n", RunStatus{RunStatus::Success{}}},
      {"finished_header", "//! ```cargo\n//! [dependencies]\nprintln!(\"x\");\n", RunStatus{RunStatus::CompileError{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<EventLog>();
    auto registered_at_finish = std::make_shared<std::vector<bool>>();
    // The hook runs inside the sink call, so it asks about the job at the very moment the stage is
    // delivered. The job is known under the prefixed name, which is why `script_name` is applied
    // here too.
    log->hook = [registered_at_finish, name = script_name(c.name)](const RunEvent& event) {
      if (const auto* stage = std::get_if<RunEvent::Stage>(&event.value);
          stage && std::holds_alternative<RunStage::Finished>(stage->stage.value)) {
        registered_at_finish->push_back(engine().has_job(name));
      }
    };
    const RunReport report = run(request(c.name, c.code), sink_into(log));
    ASSERT_EQ(report.status, c.status) << describe(report);
    const auto events = log->snapshot();
    ASSERT_FALSE(events.empty());
    // `stage_index` returns the first match, so a match at the last position means that the stage
    // came once and that nothing followed it.
    EXPECT_EQ(stage_index<RunStage::Finished>(events), static_cast<std::ptrdiff_t>(events.size()) - 1);
    // One element shows that the hook saw the stage once; its value shows that the job was no
    // longer registered by then.
    EXPECT_EQ(*registered_at_finish, std::vector<bool>{false});
  }
}

// The bin source is rewritten whenever its text changes, also when its length stays the same.
TEST_F(PipelineTest, AnEditOfTheSameLengthRunsTheNewCode) {
  // The three words are equally long, so length cannot tell the sources apart. Going back to "aaa"
  // also catches a program left over from the run before, which would print "bbb".
  for (const char* word : {"aaa", "bbb", "aaa"}) {
    SCOPED_TRACE(word);
    const RunReport report = run(request("same_length", fmt::format("println!(\"{}\");\n", word)));
    ASSERT_EQ(report.status, RunStatus{RunStatus::Success{}}) << describe(report);
    EXPECT_EQ(stdout_of(report), std::string(word) + "\n");
  }
}

// Input far larger than a pipe holds, to a program that exits without reading it: the run ends as
// the program did, and the feeder left writing to a closed pipe holds nothing up.
TEST_F(PipelineTest, LargeInputToAScriptThatNeverReadsIt) {
  RunRequest r = request("unread_stdin", "println!(\"done\");\n");
  // 16 << 20 is 16777216 bytes. The script exits while nearly all of it is still unwritten.
  r.stdin_text = std::string(16 << 20, 'x');
  const RunReport report = run(std::move(r));
  ASSERT_EQ(report.status, RunStatus{RunStatus::Success{}}) << describe(report);
  EXPECT_EQ(report.exit_code, 0);
  EXPECT_EQ(stdout_of(report), "done\n");
}

TEST_F(PipelineTest, DumpRecordsArriveInOrderBetweenTheText) {
  auto log = std::make_shared<EventLog>();
  // The record sits between two prints, so a record delivered through a separate path could arrive
  // out of place. The segments have to show it exactly where it was sent.
  const RunReport report = run(request("dump_order",
                                       "println!(\"before\");\nlet v = vec![1, 2, 3];\ndump!(v, \"numbers\");\n"
                                       "println!(\"after\");\n"),
                               sink_into(log));
  ASSERT_EQ(report.status, RunStatus{RunStatus::Success{}}) << describe(report);
  ASSERT_TRUE(report.output);
  const auto& segments = report.output->segments;
  // Three segments exactly: the line that carries the record leaves no text of its own behind, not
  // even a newline in the pieces around it.
  ASSERT_EQ(segments.size(), 3u) << describe(report);
  EXPECT_EQ(segments[0], (CapturedSegment{CapturedSegment::Text{OutputStream::Stdout, "before\n"}}));
  const auto* record = std::get_if<CapturedSegment::Record>(&segments[1].value);
  ASSERT_NE(record, nullptr);
  const auto value = record->record.value();
  EXPECT_EQ(value["kind"], "dump");
  EXPECT_EQ(value["title"], "numbers");
  EXPECT_EQ(value["value"], Json::array({1, 2, 3}));
  EXPECT_EQ(segments[2], (CapturedSegment{CapturedSegment::Text{OutputStream::Stdout, "after\n"}}));

  // The sink sees the same stream: text, then the record, then text.
  std::vector<std::string> kinds;
  for (const auto& event : log->snapshot()) {
    if (const auto* out = std::get_if<RunEvent::Stdout>(&event.value)) {
      if (const auto* text = std::get_if<StdoutItem::Text>(&out->item.value)) {
        kinds.push_back("text:" + text->text);
      } else {
        kinds.push_back("record:" +
                        std::get<StdoutItem::Record>(out->item.value).record.value()["title"].get<std::string>());
      }
    }
  }
  // Joined into one string so that a failure shows the whole sequence. The record's title has no
  // newline, hence "record:numbers" runs straight into "text:after".
  std::string joined;
  for (const auto& k : kinds) joined += k;
  EXPECT_EQ(joined, "text:before\nrecord:numberstext:after\n");
}

TEST_F(PipelineTest, PanicIsReportedAtItsScriptLine) {
  const RunReport report = run(
      request("panic_line", "let v: Vec<i32> = Vec::new();\nprintln!(\"{}\", v.len());\npanic!(\"boom at three\");\n"));
  ASSERT_EQ(report.status, RunStatus{RunStatus::Failed{}}) << describe(report);
  EXPECT_EQ(report.exit_code, 101);
  ASSERT_TRUE(report.panic) << describe(report);
  EXPECT_EQ(report.panic->line, 3u);
  EXPECT_EQ(report.panic->message, "boom at three");
}

TEST_F(PipelineTest, TestModeTurnsHarnessOutputIntoResults) {
  const std::string code =
      "#[cfg(test)]\nmod tests {\n    #[test]\n    fn passes() {}\n    #[test]\n    fn fails() {\n"
      "        assert_eq!(1, 2);\n    }\n    #[test]\n    #[ignore = \"needs the network\"]\n    fn skipped() {}\n}\n";
  // The cases are in order of name, not of source: `fails` comes before `passes` although it is
  // written after it. The reason for ignoring a test is part of its result text.
  const TestSummary expected{
      .cases = {{"tests::fails", "FAILED"}, {"tests::passes", "ok"}, {"tests::skipped", "ignored, needs the network"}},
      .passed = 1,
      .failed = 1,
      .ignored = 1};
  // The summary has to be the same with and without capture, so it must not be drawn from the
  // captured output, which does not exist in the second pass.
  for (const bool capture : {true, false}) {
    SCOPED_TRACE(capture ? "captured" : "not captured");
    RunRequest r = request("test_mode", code);
    r.test = true;
    r.capture = capture;
    r.args = {"--test-threads=1"};
    const RunReport report = run(std::move(r));
    ASSERT_EQ(report.status, RunStatus{RunStatus::Failed{}}) << describe(report);
    ASSERT_TRUE(report.tests) << describe(report);
    EXPECT_EQ(*report.tests, expected);
    EXPECT_EQ(report.output.has_value(), capture);
  }
}

// The results are the harness's own record of them: a test that writes past the capture to the
// real standard output, or whose child prints a result line, changes nothing, and the failures the
// harness shows still reach the output. A harness that ends mid-run gives the results of the tests
// that had finished, and says so.
TEST_F(PipelineTest, TestResultsAreTheHarnesssOwnRecord) {
  const std::string code =
      "#[test]\nfn bypasses_the_capture() {\n    use std::io::Write;\n"
      "    std::io::stdout().write_all(b\"failures:\\n\").unwrap();\n}\n"
      "#[test]\nfn echoes_a_ghost() {\n"
      "    std::process::Command::new(\"echo\").arg(\"test ghost ... ok\").status().unwrap();\n}\n"
      "#[test]\nfn fails() {\n    println!(\"shown with the failure\");\n    assert_eq!(1, 2);\n}\n"
      "#[test]\n#[should_panic(expected = \"boom\")]\nfn panics() {\n    panic!(\"boom\");\n}\n"
      "#[test]\n#[ignore = \"needs the network\"]\nfn skipped() {}\n"
      "#[test]\nfn z_ends_the_harness() {\n    std::process::exit(7);\n}\n"
      "fn main() {}\n";
  // The last test of the script is missing on purpose: it is either skipped or ends the harness
  // before it has a result. That lets both runs below be compared with the same map.
  const std::map<std::string, std::string> finished{{"bypasses_the_capture", "ok"},
                                                    {"echoes_a_ghost", "ok"},
                                                    {"fails", "FAILED"},
                                                    {"panics", "ok"},
                                                    {"skipped", "ignored, needs the network"}};
  // `emplace` reports whether the name was new, so a test listed twice fails here instead of being
  // folded silently into one map entry.
  const auto results_of = [](const TestSummary& summary) {
    std::map<std::string, std::string> results;
    for (const TestCase& c : summary.cases) EXPECT_TRUE(results.emplace(c.name, c.result).second) << c.name;
    return results;
  };
  // Also checks that each diagnostic is a warning, so an error cannot hide among the collected
  // messages.
  const auto warnings_of = [](const RunReport& report) {
    std::vector<std::string> warnings;
    for (const ScriptDiagnostic& d : report.diagnostics) {
      EXPECT_EQ(d.level, Severity::Warning) << d.message;
      warnings.push_back(d.message);
    }
    return warnings;
  };

  // One test at a time: the one that ends the harness runs last.
  RunRequest skipping = request("test_record", code);
  skipping.test = true;
  // Without the test that exits, the harness reaches its summary line, and no warning is expected.
  skipping.args = {"--test-threads=1", "--skip", "z_ends_the_harness"};
  const RunReport report = run(std::move(skipping));
  ASSERT_EQ(report.status, RunStatus{RunStatus::Failed{}}) << describe(report);
  // The code of a Rust test harness with a failed test, here because of `fails`.
  EXPECT_EQ(report.exit_code, 101);
  ASSERT_TRUE(report.tests) << describe(report);
  EXPECT_EQ(results_of(*report.tests), finished);
  // The three are `bypasses_the_capture`, `echoes_a_ghost` and `panics`, which passes because its
  // panic is expected. The ghost line printed by the child would make it four if output were
  // counted.
  EXPECT_EQ(report.tests->passed, 3u);
  EXPECT_EQ(report.tests->failed, 1u);
  EXPECT_EQ(report.tests->ignored, 1u);
  EXPECT_EQ(warnings_of(report), std::vector<std::string>{});
  const std::string out = stdout_of(report);
  EXPECT_NE(out.find("test ghost ... ok\n"), std::string::npos) << out;  // shown, not counted
  // The failing test's own print and its assertion message have to reach the user even though the
  // results come from the record.
  EXPECT_NE(out.find("---- fails stdout ----\nshown with the failure\n"), std::string::npos) << out;
  EXPECT_NE(out.find("assertion `left == right` failed"), std::string::npos) << out;
  EXPECT_EQ(describe(report).find("--logfile"), std::string::npos) << describe(report);

  RunRequest all = request("test_record", code);
  all.test = true;
  // With one thread the tests run in order of name, so `z_ends_the_harness` comes after the other
  // five have their results. In parallel the exit could cut some of them off.
  all.args = {"--test-threads=1"};
  const RunReport ended = run(std::move(all));
  ASSERT_EQ(ended.status, RunStatus{RunStatus::Failed{}}) << describe(ended);
  // The code comes from the script's own `exit(7)` and is passed on unchanged, while the status is
  // still Failed.
  EXPECT_EQ(ended.exit_code, 7);
  ASSERT_TRUE(ended.tests) << describe(ended);
  EXPECT_EQ(results_of(*ended.tests), finished);
  EXPECT_EQ(warnings_of(ended), std::vector<std::string>{"the test program ended before its summary line: the "
                                                         "results are those of the tests that had finished"});
}

TEST_F(PipelineTest, TestModeWithoutTestLinesGivesAnEmptySummary) {
  auto& capture = test::LogCapture::instance();
  (void)capture.take();
  // A helper function and no test at all: the harness still builds and runs, and it reports zero
  // tests.
  RunRequest r = request("test_mode_empty", "fn helper() -> u32 {\n    7\n}\n");
  r.test = true;
  const RunReport report = run(std::move(r));
  ASSERT_EQ(report.status, RunStatus{RunStatus::Success{}}) << describe(report);
  // An empty optional does not equal a summary, so this asks for one that is present with nothing
  // in it. Absence is kept for runs that are not in test mode.
  EXPECT_EQ(report.tests, TestSummary{});
  EXPECT_NE(stdout_of(report).find("running 0 tests"), std::string::npos) << describe(report);
  const auto events = capture.take();
  // Level, target and message all have to match, since other events may be logged during the same
  // run.
  const auto logged = std::count_if(events.begin(), events.end(), [](const test::LoggedEvent& e) {
    return e.level == log::Level::Debug && e.target == "zephrin_core::engine" &&
           e.message == "no test lines in the harness output";
  });
  EXPECT_EQ(logged, 1);
}

TEST_F(PipelineTest, HeaderErrorStopsBeforeAnythingElse) {
  const std::size_t before = metric_lines().size();
  RunRequest r = request("header_error", "//! ```cargo\n//! [dependencies]\nfn main() {}\n");
  // A copy is asked for so that its absence below means something.
  r.history = true;
  const RunReport report = run(std::move(r));
  ASSERT_EQ(report.status, RunStatus{RunStatus::CompileError{}});
  ASSERT_EQ(report.diagnostics.size(), 1u);
  const ScriptDiagnostic& d = report.diagnostics[0];
  EXPECT_EQ(d.source, DiagnosticSource::Engine);
  EXPECT_EQ(d.level, Severity::Error);
  ASSERT_EQ(d.spans.size(), 1u);
  DiagnosticSpan at_fence;
  at_fence.line_start = at_fence.col_start = at_fence.line_end = at_fence.col_end = 1;
  at_fence.primary = true;
  EXPECT_EQ(d.spans[0], at_fence);
  // The header is read before the mode is settled, so a run that stops there has no mode, a total
  // of zero and no metrics.
  EXPECT_FALSE(report.mode);
  EXPECT_EQ(report.total_ms, 0.0);
  EXPECT_EQ(metric_lines().size(), before);
  // A copy still waiting in the queue would not show yet, and the check for a missing folder would
  // pass too early.
  async::finish_work_before_exit();
  EXPECT_FALSE(fs::exists(history_folder(home(), script_name("header_error"))));
}

TEST_F(PipelineTest, CompileErrorInTheScriptMapsToItsLine) {
  const std::size_t before = metric_lines().size();
  const RunReport report =
      run(request("compile_error", "let a = 1;\nlet b: u32 = \"two\";\nprintln!(\"{} {}\", a, b);\n"));
  ASSERT_EQ(report.status, RunStatus{RunStatus::CompileError{}}) << describe(report);
  EXPECT_EQ(report.mode, ScriptMode::Statements);
  EXPECT_GT(report.total_ms, 0.0);
  EXPECT_TRUE(report.build_ms);
  // The build took place and is timed, but nothing was run, which sets this apart from a header
  // error and from a failing script.
  EXPECT_FALSE(report.run_ms);
  EXPECT_FALSE(report.build_log.empty());
  // Searched by code, since the compiler may report other diagnostics beside the type mismatch and
  // their order is not what is tested.
  const auto mismatch = std::find_if(report.diagnostics.begin(), report.diagnostics.end(),
                                     [](const ScriptDiagnostic& d) { return d.code == "E0308"; });
  ASSERT_NE(mismatch, report.diagnostics.end()) << describe(report);
  ASSERT_FALSE(mismatch->spans.empty());
  EXPECT_EQ(mismatch->spans[0].line_start, 2u);
  // An error in the script's own code needs no summary from cargo.
  EXPECT_TRUE(std::none_of(report.diagnostics.begin(), report.diagnostics.end(),
                           [](const ScriptDiagnostic& d) { return d.source == DiagnosticSource::Engine; }));
  EXPECT_TRUE(run_lines_since(before).empty());
}

TEST_F(PipelineTest, CratesThatCannotBuildEndAsCompileErrorAtTheWarmUp) {
  const std::size_t before = metric_lines().size();
  // The crate cannot be found, so the work ends while the crates are being prepared. That is why
  // there is a preparation time but no build time, and why the error comes from the engine and not
  // from a span in the script.
  const RunReport report =
      run(request("crates_fail",
                  "//! ```cargo\n//! [dependencies]\n//! no_such_crate_anywhere = \"1\"\n//! ```\nprintln!(\"x\");\n"));
  ASSERT_EQ(report.status, RunStatus{RunStatus::CompileError{}}) << describe(report);
  EXPECT_TRUE(report.prepare_crates_ms);
  EXPECT_FALSE(report.build_ms);
  EXPECT_FALSE(report.build_log.empty());
  ASSERT_FALSE(report.diagnostics.empty());
  EXPECT_EQ(report.diagnostics[0].source, DiagnosticSource::Engine);
  EXPECT_EQ(metric_lines().size(), before);
}

TEST_F(PipelineTest, TimeLimitEndsTheScriptAndWhatItStarted) {
  // The unusual duration marks this child, so no other sleep can be mistaken for it. It is over an
  // hour, so the child cannot have ended by itself before the check.
  const std::vector<std::string> child = {"sleep", "4242.25"};
  RunRequest r = tagged(request("time_limit",
                                "let _child = std::process::Command::new(\"sleep\").arg(\"4242.25\").spawn()?;\n"
                                "println!(\"started\");\n"
                                "loop {\n    std::thread::sleep(std::time::Duration::from_millis(20));\n}\n"));
  // Given to the whole run, but the build is not counted against it; otherwise a slow build could
  // use it up before the script printed "started".
  r.timeout = std::chrono::milliseconds(1500);
  const RunReport report = run(std::move(r));
  ASSERT_EQ(report.status, RunStatus{RunStatus::TimedOut{}}) << describe(report);
  EXPECT_FALSE(report.exit_code);
  EXPECT_EQ(stdout_of(report), "started\n");
  // Asked right after the run returns and without polling: the child has to be gone by the time
  // the report is handed over.
  EXPECT_EQ(live_processes_with(child), 0u);
  EXPECT_EQ(report.leftover_processes, 0u);
  // The limit is the program's own: it ran that long, and not much longer.
  ASSERT_TRUE(report.run_ms);
  EXPECT_GE(*report.run_ms, 1500.0);
  // Allows 3 s over the limit for ending the processes and collecting the output.
  EXPECT_LT(*report.run_ms, 4500.0);
}

// Processes started out of the script's group (setsid, setsid -f) or handed to init (a double fork)
// end with the run, and none is counted as left over.
TEST_F(PipelineTest, ProcessesThatLeaveTheGroupEndWithTheRun) {
  // A different duration for each way out of the group, so a failure names the one that survived.
  const std::vector<std::vector<std::string>> leavers = {
      {"sleep", "4243.25"}, {"sleep", "4243.5"}, {"sleep", "4243.75"}};
  // The pause of 200 ms gives the three processes time to reach their sleep before the script
  // exits. Ending them is then left to the run, as the script does nothing to stop them.
  RunRequest r = tagged(request("leavers",
                                "use std::process::Command;\n"
                                "Command::new(\"setsid\").args([\"sleep\", \"4243.25\"]).spawn()?;\n"
                                "Command::new(\"setsid\").args([\"-f\", \"sleep\", \"4243.5\"]).status()?;\n"
                                "Command::new(\"sh\").args([\"-c\", \"(sleep 4243.75 &)\"]).status()?;\n"
                                "std::thread::sleep(std::time::Duration::from_millis(200));\n"
                                "println!(\"started {}\", std::env::var(\"ZEPHRIN_TEST_TAG\")?);\n"));
  const RunReport report = run(std::move(r));
  ASSERT_EQ(report.status, RunStatus{RunStatus::Success{}}) << describe(report);
  // The tag reached the script, and so the processes it started.
  EXPECT_EQ(stdout_of(report), "started " + process_tag().substr(process_tag().find('=') + 1) + "\n");
  EXPECT_EQ(report.leftover_processes, 0u);
  for (const auto& argv : leavers) EXPECT_EQ(live_processes_with(argv), 0u) << argv[1];
}

// A script that kills its job's holder (its parent) ran and printed: the run says what happened,
// not that the script could not start.
TEST_F(PipelineTest, AScriptThatKillsItsHolderRanAndSaysSo) {
  // After killing its parent the script loops for ever, so it cannot end by itself. The run has to
  // notice the loss of the holder and still end.
  const RunReport report = run(request("holder_killer",
                                       "println!(\"ran\");\n"
                                       "let holder = std::os::unix::process::parent_id().to_string();\n"
                                       "std::process::Command::new(\"kill\").args([\"-9\", &holder]).status()?;\n"
                                       "loop {\n    std::thread::sleep(std::time::Duration::from_millis(20));\n}\n"));
  EXPECT_EQ(report.status, RunStatus{RunStatus::Error{"the script's job holder was killed while it ran"}})
      << describe(report);
  EXPECT_EQ(stdout_of(report), "ran\n");
  // A run time is present because the script had started, unlike a start failure, while the
  // missing exit code shows that it did not finish normally.
  EXPECT_TRUE(report.run_ms);
  EXPECT_FALSE(report.exit_code);
}

TEST_F(PipelineTest, CancellingTheParentEndsTheRun) {
  async::CancellationToken parent;
  auto log = std::make_shared<EventLog>();
  // Cancels from inside the sink at the first output, so the script is certainly running by then.
  // The hook's copy of the token has to act on the one given to the run.
  log->hook = [parent](const RunEvent& event) {
    if (std::holds_alternative<RunEvent::Stdout>(event.value)) parent.cancel();
  };
  const RunReport report = run(request("cancel_mid_run",
                                       "println!(\"running\");\n"
                                       "loop {\n    std::thread::sleep(std::time::Duration::from_millis(20));\n}\n"),
                               sink_into(log), parent);
  ASSERT_EQ(report.status, RunStatus{RunStatus::Cancelled{}}) << describe(report);
  EXPECT_FALSE(report.exit_code);
  EXPECT_TRUE(report.run_ms);
}

TEST_F(PipelineTest, SecondRunUnderTheSameNameCancelsARunningFirst) {
  // Shared with the hook, since the log and its hook can outlive this function through a pump that
  // still holds the sink.
  auto started = std::make_shared<std::promise<void>>();
  auto log = std::make_shared<EventLog>();
  // The output may come in several pieces, and setting a promise twice throws, hence the flag. The
  // flag is held by pointer because it cannot be copied, while the hook is stored in a
  // `std::function`, which needs a copyable callable.
  log->hook = [started, once = std::make_shared<std::once_flag>()](const RunEvent& event) {
    if (std::holds_alternative<RunEvent::Stdout>(event.value)) std::call_once(*once, [&] { started->set_value(); });
  };
  auto first = start(request("replaced_running",
                             "println!(\"first\");\n"
                             "loop {\n    std::thread::sleep(std::time::Duration::from_millis(20));\n}\n"),
                     sink_into(log));
  // Generous, because the first run has to be built before it can print.
  ASSERT_EQ(started->get_future().wait_for(std::chrono::minutes(5)), std::future_status::ready);

  const RunReport second = run(request("replaced_running", "println!(\"second\");\n"));
  // The first script loops without end, so its future can become ready only if the second run
  // cancelled it.
  ASSERT_EQ(first.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  const RunReport first_report = first.get();
  EXPECT_EQ(first_report.status, RunStatus{RunStatus::Cancelled{}}) << describe(first_report);
  EXPECT_EQ(second.status, RunStatus{RunStatus::Success{}}) << describe(second);
  EXPECT_EQ(stdout_of(second), "second\n");
}

TEST_F(PipelineTest, SecondRunUnderTheSameNameCancelsAFirstWaitingForTheLock) {
  // Holding the build lock stops both runs at the same point, which makes the order of events
  // certain instead of a matter of timing.
  std::optional<async::AsyncMutex::Guard> held = engine().try_lock_build();
  ASSERT_TRUE(held);

  // The history copy is handed over before the lock is asked for: once it is there, the first run is
  // registered and cannot get past the lock we hold.
  RunRequest waiting = request("replaced_waiting", "println!(\"first\");\n");
  waiting.history = true;
  auto first = start(std::move(waiting));
  const fs::path folder = history_folder(home(), script_name("replaced_waiting"));
  // Polls for at most 6000 times 10 ms, which is a minute. The assertion after the loop tells a
  // copy that arrived from a wait that ran out.
  for (int i = 0; i < 6000 && list_history_files(folder).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(list_history_files(folder).empty());

  auto second = start(request("replaced_waiting", "println!(\"second\");\n"));
  // The lock is still held here, so the first run has to give up its wait for it. If cancellation
  // were noticed only after the lock was obtained, this would run into the time limit.
  ASSERT_EQ(first.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  const RunReport first_report = first.get();
  EXPECT_EQ(first_report.status, RunStatus{RunStatus::Cancelled{}});
  // The mode is already settled before the lock is asked for, but no build has begun, so there is
  // no build time.
  EXPECT_EQ(first_report.mode, ScriptMode::Statements);
  EXPECT_FALSE(first_report.build_ms);

  // Has to come before `second.get()`: the second run waits for the same lock, and the test would
  // otherwise wait for itself.
  held.reset();
  const RunReport second_report = second.get();
  EXPECT_EQ(second_report.status, RunStatus{RunStatus::Success{}}) << describe(second_report);
  EXPECT_EQ(stdout_of(second_report), "second\n");
}

TEST_F(PipelineTest, StandardInputGivenEmptyOrAbsent) {
  // The script prints whether its input is a pipe, then a bar, then all it read. An empty input
  // and an absent one read the same, so the first part is what tells them apart.
  const std::string code =
      "use std::io::Read;\nlet mut input = String::new();\nstd::io::stdin().read_to_string(&mut input)?;\n"
      "let source = std::fs::read_link(\"/proc/self/fd/0\")?;\n"
      "println!(\"{}|{}\", source.display().to_string().starts_with(\"pipe:\"), input);\n";
  struct Case {
    const char* label;
    std::optional<std::string> stdin_text;
    const char* expected;
  };
  // The given text has no newline at its end; the one in the expected output comes from
  // `println!`. Input must arrive exactly as given, with nothing added.
  const std::vector<Case> cases = {
      {"given", "hello\nworld", "true|hello\nworld\n"},
      {"empty", "", "true|\n"},
      {"absent", std::nullopt, "false|\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunRequest r = request("stdin_kinds", code);
    r.stdin_text = c.stdin_text;
    const RunReport report = run(std::move(r));
    ASSERT_EQ(report.status, RunStatus{RunStatus::Success{}}) << describe(report);
    EXPECT_EQ(stdout_of(report), c.expected);
  }
}

TEST_F(PipelineTest, MissingCargoIsAnErrorWithTheInstallHint) {
  // Both variables point at the empty folder, so cargo can be found neither in its own home nor on
  // the search path. The folder is declared first and so outlives the two settings that name it.
  const test::TempDir empty;
  const test::ScopedEnv cargo_home("CARGO_HOME", empty.path().string());
  const test::ScopedEnv path("PATH", empty.path().string());
  const RunReport report = run(request("no_cargo", "println!(\"x\");\n"));
  EXPECT_EQ(report.status,
            (RunStatus{RunStatus::Error{
                "cargo was not found. Install Rust with rustup (https://rustup.rs) and restart Zephrin."}}));
  // Without cargo the run stops before the script is looked at: no mode and no time spent, as with
  // a header error but with an Error status.
  EXPECT_FALSE(report.mode);
  EXPECT_EQ(report.total_ms, 0.0);
}

TEST_F(PipelineTest, HistoryCopiesCanBeWaitedFor) {
  // Many copies at once, so that some are still queued on the pool when the wait starts.
  constexpr int kCopies = 24;
  // Each copy has its own script name and text, so a copy that is lost or lands in the wrong
  // folder shows up under its number.
  for (int i = 0; i < kCopies; ++i) {
    start_history_copy(home(), script_name("waited_" + std::to_string(i)), "let copy = " + std::to_string(i) + ";\n");
  }
  async::finish_work_before_exit();
  for (int i = 0; i < kCopies; ++i) {
    const fs::path folder = history_folder(home(), script_name("waited_" + std::to_string(i)));
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code a missing folder gives an empty list instead of an exception, and the
    // size check then fails with the folder's name.
    for (const auto& entry : fs::directory_iterator(folder, ec)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u) << folder;  // the copy, and no temporary file beside it
    EXPECT_EQ(files[0].extension(), ".rs");
    EXPECT_EQ(test::read_file(files[0]), "let copy = " + std::to_string(i) + ";\n");
  }

  // A run that asks for a copy leaves the script's own text, not the generated source.
  const std::string code = "println!(\"kept\");\n";
  // The statements are wrapped into a full program before they are built, so comparing with `code`
  // tells the user's text from that program.
  RunRequest r = request("history_run", code);
  r.history = true;
  ASSERT_EQ(run(std::move(r)).status, RunStatus{RunStatus::Success{}});
  // The run does not wait for its history copy, so the folder is read only after the queued work
  // is done.
  async::finish_work_before_exit();
  const auto entries = list_history_files(history_folder(home(), script_name("history_run")));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(test::read_file(entries[0].path), code);
}

TEST(RunStatusDebugText, QuotesAndEscapesTheErrorText) {
  // The string with the NUL needs its length, since a plain literal would stop there: 3 + 1 + 4 +
  // 1 + 3 + 1 = 13. It is split after \x07 because the "e" of "esc" would otherwise be read as
  // another hex digit. The last case shows that control characters above ASCII are escaped by code
  // point, while printable ones and the single quote are kept.
  const std::vector<std::pair<RunStatus, std::string>> cases = {
      {RunStatus{RunStatus::Success{}}, "Success"},
      {RunStatus{RunStatus::Failed{}}, "Failed"},
      {RunStatus{RunStatus::CompileError{}}, "CompileError"},
      {RunStatus{RunStatus::Cancelled{}}, "Cancelled"},
      {RunStatus{RunStatus::TimedOut{}}, "TimedOut"},
      {RunStatus{RunStatus::Error{"plain"}}, "Error(\"plain\")"},
      {RunStatus{RunStatus::Error{"say \"hi\" C:\\x"}}, "Error(\"say \\\"hi\\\" C:\\\\x\")"},
      {RunStatus{RunStatus::Error{"a\nb\rc\td"}}, "Error(\"a\\nb\\rc\\td\")"},
      {RunStatus{RunStatus::Error{std::string("nul\0bell\x07"
                                              "esc\x1b",
                                              13)}},
       "Error(\"nul\\0bell\\u{7}esc\\u{1b}\")"},
      {RunStatus{RunStatus::Error{"del\x7f c1\xc2\x85 keep \xc3\xa9 \xe2\x86\x92 '"}},
       "Error(\"del\\u{7f} c1\\u{85} keep \xc3\xa9 \xe2\x86\x92 '\")"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(run_status_debug_text(status), text);
}

}  // namespace
}  // namespace zephrin::core
