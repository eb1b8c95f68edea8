// The result writers: key order, what is left out, how values are written, and the one failure.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "agent/types/agent_output.h"
#include "agent/types/run_results.h"
#include "agent/types/tool_results.h"
#include "agent/types/window_records.h"

namespace zephrin::agent {
namespace {

// Collects the member names in iteration order. Tests compare the list with an exact sequence, so
// a writer that adds members in another order fails even when the values are right.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// Runs a record through its own to_json. A refusal is recorded as a failure and yields a null
// Json, since EXPECT_TRUE does not stop the caller. The streamed text is evaluated only when the
// check fails, so error() is not touched on success.
template <class R>
Json written(R record) {
  auto json = R::to_json(std::move(record));
  EXPECT_TRUE(json.has_value()) << json.error().display();
  return json.value_or(Json());
}

using Keys = std::vector<std::string>;

// A successful run with no error text, panic, peak memory or optional phase times. Two tests rely
// on those gaps, so filling one here changes the key lists they expect.
RunScriptResult plain_run() {
  RunScriptResult r;
  r.status = RunState::success;
  r.exit_code = 0;
  r.mode = Mode::statements;
  r.timings.total_ms = FiniteNumber::millis(std::chrono::milliseconds(12));
  r.output.char_limit = 200000;
  return r;
}

TEST(RunScriptResultWriter, WritesOnlyWhatIsPresentInFieldOrder) {
  const Json plain = written(plain_run());
  // The unset error, peak_memory_bytes and panic leave no key, while diagnostics is written as an
  // empty array and leftover_processes as 0.
  EXPECT_EQ(keys(plain),
            (Keys{"status", "exit_code", "mode", "timings", "diagnostics", "output", "leftover_processes"}));
  EXPECT_EQ(plain["status"], "success");
  EXPECT_EQ(plain["diagnostics"], Json::array());
  EXPECT_EQ(plain["leftover_processes"], 0);
  EXPECT_EQ(plain["timings"].dump(), R"({"total_ms":12.0})");

  RunScriptResult full = plain_run();
  full.status = RunState::error;
  full.error = "cargo was not found";
  full.exit_code = -1073741819;
  full.mode = Mode::async;
  full.timings = ToolTimings{1.5, 2.0, 3.25, 4.0, FiniteNumber::millis(std::chrono::milliseconds(5))};
  // The largest 64-bit value shows that the number goes out as an unsigned integer: a double would
  // round it to 18446744073709551616, and a signed field could not hold it.
  full.peak_memory_bytes = std::numeric_limits<std::uint64_t>::max();
  full.panic = PanicReport{7, 9, "boom"};
  full.leftover_processes = 2;
  const Json all = written(full);
  EXPECT_EQ(keys(all), (Keys{"status", "error", "exit_code", "mode", "timings", "peak_memory_bytes", "panic",
                             "diagnostics", "output", "leftover_processes"}));
  EXPECT_EQ(all["exit_code"].dump(), "-1073741819");
  EXPECT_EQ(all["mode"], "async");
  EXPECT_EQ(all["peak_memory_bytes"].dump(), "18446744073709551615");
  EXPECT_EQ(all["panic"].dump(), R"({"line":7,"col":9,"message":"boom"})");
  EXPECT_EQ(keys(all["timings"]), (Keys{"prepare_crates_ms", "build_ms", "run_ms", "first_output_ms", "total_ms"}));
}

// Puts each listed state on an otherwise default record: exit_code, mode and panic stay out until
// set, even for success. A new RunState needs its own row, as the loop cannot notice a missing
// one.
TEST(RunScriptResultWriter, StatusStringsAndMissingParts) {
  const std::pair<RunState, std::string> states[] = {{RunState::success, "success"},
                                                     {RunState::failed, "failed"},
                                                     {RunState::compile_error, "compile_error"},
                                                     {RunState::cancelled, "cancelled"},
                                                     {RunState::timed_out, "timed_out"},
                                                     {RunState::error, "error"}};
  for (const auto& [state, text] : states) {
    RunScriptResult r;
    r.status = state;
    const Json json = written(r);
    EXPECT_EQ(json["status"], text);
    EXPECT_FALSE(json.contains("exit_code"));
    EXPECT_FALSE(json.contains("mode"));
    EXPECT_FALSE(json.contains("panic"));
  }
}

// An unset optional time leaves no key, but one set to NaN or infinity becomes null, because JSON
// has no spelling for either. total_ms is a FiniteNumber, so it stays a number and starts at 0.0.
TEST(ToolTimingsWriter, NonFiniteOptionalTimesAreNullAndMissingOnesAbsent) {
  RunScriptResult r;
  r.timings.build_ms = std::nan("");
  r.timings.run_ms = std::numeric_limits<double>::infinity();
  const Json json = written(r);
  EXPECT_EQ(json["timings"].dump(), R"({"build_ms":null,"run_ms":null,"total_ms":0.0})");
}

TEST(FiniteNumber, RefusesWhatNoNumberSchemaAdmits) {
  EXPECT_FALSE(FiniteNumber::from(std::nan("")).has_value());
  EXPECT_FALSE(FiniteNumber::from(-std::numeric_limits<double>::infinity()).has_value());
  ASSERT_TRUE(FiniteNumber::from(2.5).has_value());
  EXPECT_EQ(FiniteNumber::from(2.5)->value(), 2.5);
  EXPECT_EQ(FiniteNumber::millis(std::chrono::microseconds(1500)).value(), 1.5);
  // The widest durations, about 9.2e18 ns either way, come to some 9.2e12 ms, far inside the range
  // of a double, so millis can return a number directly where from may refuse.
  EXPECT_TRUE(std::isfinite(FiniteNumber::millis(std::chrono::nanoseconds::max()).value()));
  EXPECT_TRUE(std::isfinite(FiniteNumber::millis(std::chrono::nanoseconds::min()).value()));
}

TEST(AgentDiagnosticWriter, LeavesOutAbsentLocationsAndEmptyLists) {
  RunScriptResult r;
  // The missing code, location and rendered text and the empty notes and suggestions leave no key,
  // unlike the outer diagnostics list, which is written as [] when empty.
  r.diagnostics.push_back(AgentDiagnostic{DiagnosticLevel::warning, std::nullopt, "unused variable"});
  AgentDiagnostic located{DiagnosticLevel::error, "E0425", "cannot find value", 3, 5, 3, 8, "error[E0425]: ..."};
  located.notes = {"a note"};
  located.suggestions = {Suggestion{3, 5, 3, 8, "y"}};
  r.diagnostics.push_back(located);
  const Json json = written(r);
  EXPECT_EQ(json["diagnostics"][0].dump(), R"({"level":"warning","message":"unused variable"})");
  EXPECT_EQ(keys(json["diagnostics"][1]), (Keys{"level", "code", "message", "line", "column", "end_line", "end_column",
                                                "rendered", "notes", "suggestions"}));
  EXPECT_EQ(json["diagnostics"][1]["suggestions"].dump(),
            R"([{"line":3,"column":5,"end_line":3,"end_column":8,"replacement":"y"}])");
}

TEST(AgentOutputWriter, SegmentsAreTaggedWithTheirKindFirst) {
  AgentOutput output;
  // The record with its own "kind" shows why records are nested: "table" cannot collide with the
  // segment's tag. Its z must also stay ahead of a, so members are not sorted. A null record still
  // yields a segment.
  output.segments = {
      {OutputSegment::Text{StreamName::stdout_stream, "\x1b[31mred\x1b[0m\n"}},
      {OutputSegment::Text{StreamName::stderr_stream, "cut", true}},
      {OutputSegment::Record{Json::parse(R"({"kind":"table","columns":["a"],"rows":[[1]],"z":0,"a":1})")}},
      {OutputSegment::Record{Json(nullptr)}},
      {OutputSegment::Dropped{3, 4096}},
  };
  output.truncated = true;
  output.total_segments = 9;
  output.omitted_segments = 4;
  // The writer does not apply this limit: the first text has 13 characters against 10 and is still
  // written whole.
  output.char_limit = 10;
  const Json json = AgentOutput::serialize(output);
  EXPECT_EQ(keys(json), (Keys{"segments", "truncated", "total_segments", "omitted_segments", "char_limit"}));
  EXPECT_EQ(json["segments"][0].dump(), R"({"kind":"text","stream":"stdout","text":"\u001b[31mred\u001b[0m\n"})");
  EXPECT_EQ(json["segments"][1].dump(), R"({"kind":"text","stream":"stderr","text":"cut","truncated":true})");
  EXPECT_EQ(json["segments"][2].dump(),
            R"({"kind":"record","record":{"kind":"table","columns":["a"],"rows":[[1]],"z":0,"a":1}})");
  EXPECT_EQ(json["segments"][3].dump(), R"({"kind":"record","record":null})");
  EXPECT_EQ(json["segments"][4].dump(), R"({"kind":"dropped","lines":3,"bytes":4096})");

  EXPECT_EQ(AgentOutput::serialize(AgentOutput{}).dump(),
            R"({"segments":[],"truncated":false,"total_segments":0,"omitted_segments":0,"char_limit":0})");
  EXPECT_EQ(written(output), json);  // get_last_output answers the object itself
}

// The run's members follow tab_id and name at the same level, not in a nested object, and keep the
// order they have in a plain run.
TEST(WindowRunResultWriter, PutsTheTabFirstAndTheRunBesideIt) {
  WindowRunResult r{"t1", "Scratch 1", plain_run()};
  const Json json = written(r);
  EXPECT_EQ(keys(json), (Keys{"tab_id", "name", "status", "exit_code", "mode", "timings", "diagnostics", "output",
                              "leftover_processes"}));
  EXPECT_EQ(json["tab_id"], "t1");
}

TEST(OtherResultWriters, KeepTheirSpecialCases) {
  struct Case {
    const char* what;
    Json json;
    const char* expected;
  };
  CrateInfo bare{"rand", "0.8.5"};
  CrateInfo full{"serde", "1.0.0", "A framework", 42, {"derive", "std"}};
  // Near twins differ here. Empty files and diagnostics lists are written as [], yet empty
  // features are left out. The check's elapsed_ms is a FiniteNumber and prints 1250.0, the build's
  // prints 1250. The default p50 appears as 0.0, and a tab's mode passes through even as
  // "whatever". The written calls run while this array is built, so a refusal is reported before
  // the loop starts.
  const Case cases[] = {
      {"hover without contents", written(HoverResult{}), "{}"},
      {"hover with contents", written(HoverResult{"`fn main()`"}), R"({"contents":"`fn main()`"})"},
      {"crate without extras", written(CrateSearchResult{{bare}}),
       R"({"crates":[{"name":"rand","newest_version":"0.8.5"}]})"},
      {"crate with features last", written(CrateSearchResult{{full}}),
       R"({"crates":[{"name":"serde","newest_version":"1.0.0","description":"A framework","downloads":42,"features":["derive","std"]}]})"},
      {"export without files", written(ExportProjectResult{"/x", "/x/Cargo.toml", "/x/src/main.rs", 2, {}}),
       R"({"folder":"/x","manifest_path":"/x/Cargo.toml","main_path":"/x/src/main.rs","line_offset":2,"files":[]})"},
      {"check without diagnostics", written(CheckScriptResult{true, false, {}, *FiniteNumber::from(1250)}),
       R"({"ok":true,"cancelled":false,"diagnostics":[],"elapsed_ms":1250.0})"},
      {"build elapsed is an integer", written(BuildAppResult{"/x/app", 1024, 1250}),
       R"({"exe_path":"/x/app","size_bytes":1024,"elapsed_ms":1250})"},
      {"completion with a label only", written(CompleteResult{{CompletionItem{"push"}}, true}),
       R"({"items":[{"label":"push"}],"truncated":true})"},
      {"metric row",
       written(MetricsSummaryResult{{MetricRow{"check", 3, {}, *FiniteNumber::from(2.5), *FiniteNumber::from(7)}}}),
       R"({"metrics":[{"event":"check","count":3,"p50_ms":0.0,"p95_ms":2.5,"max_ms":7.0}]})"},
      {"log without a file", written(ReadAppLogResult{std::nullopt, "a\nb"}), R"({"text":"a\nb"})"},
      {"unsaved tab",
       written(ListTabsResult{{TabSummary{"t1", "Scratch", std::nullopt, "whatever", true, false, true, 4}}}),
       R"({"tabs":[{"tab_id":"t1","name":"Scratch","mode":"whatever","is_active":true,"is_running":false,"dirty":true,"lines":4}]})"},
      {"open script", written(OpenScriptInfo{"t2", "n", "fn main() {}", "program", false, true, 3}),
       R"({"tab_id":"t2","name":"n","code":"fn main() {}","mode":"program","is_active":false,"is_running":true,"tab_count":3})"},
      {"set script", written(SetScriptResult{"t2", "n", 1, 3, 2, 0, true}),
       R"({"tab_id":"t2","name":"n","old_lines":1,"new_lines":3,"lines_added":2,"lines_removed":0,"undoable":true})"},
      {"formatted", written(FormatScriptResult{"let x = 1;\n", false}), R"({"code":"let x = 1;\n","changed":false})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.json.dump(), c.expected) << c.what;
}

TEST(ResultWriters, RefuseTextThatCannotBecomeJson) {
  // Calls to_json directly because written counts a refusal as a failure. One bad element, the
  // byte 0xFF that UTF-8 does not use, refuses the whole result.
  auto bad_path =
      ExportProjectResult::to_json(ExportProjectResult{"/x", "/x/Cargo.toml", "/x/src/main.rs", 2, {"ok", "a\xff"}});
  ASSERT_FALSE(bad_path.has_value());
  // The index counts bytes from 0 within the offending string, not within the output: in the
  // second file name, a is 0 and the bad byte is 1.
  EXPECT_EQ(bad_path.error(), ToolError::failed("could not serialize the result: invalid UTF-8 byte at index 1: 0xFF"));

  AgentOutput output;
  Json record = Json::object();
  record["ok\xc3"] = 1;  // a key cut inside a character
  // The bad key sits in an object inside an array inside a record, so the refusal must cover
  // nested keys as well as values. 0xC3 opens a two-byte character that the key never finishes.
  output.segments.push_back({OutputSegment::Record{Json::array({record})}});
  auto bad_key = AgentOutput::to_json(output);
  ASSERT_FALSE(bad_key.has_value());
  EXPECT_EQ(bad_key.error().display(), "could not serialize the result: invalid UTF-8 byte at index 2: 0xC3");
}

}  // namespace
}  // namespace zephrin::agent
