// Prints every tool's schemas and a table of sample records written by the real writers, for the
// schema validators of the test tree (ajv, Python's jsonschema) to check against each other.
#include <cmath>
#include <iostream>
#include <limits>

#include "agent/tools/catalogue.h"
#include "agent/types/log_requests.h"
#include "agent/types/record_writer.h"
#include "agent/types/script_requests.h"
#include "agent/types/service_requests.h"
#include "agent/types/tool_results.h"
#include "agent/types/window_records.h"

namespace zephrin::agent {
namespace {

// Filled in call order by result and arguments, then moved out by main, so both must have run
// before main prints.
Json samples = Json::array();

// Serialises the record through the type's own to_json, which can refuse it. A refusal ends the
// process with status 1, and since main prints only after all samples exist, standard output then
// stays empty instead of holding a partial table.
template <class R>
void result(std::string_view tool, std::string_view what, R record) {
  auto json = R::to_json(std::move(record));
  if (!json) {
    std::cerr << what << ": " << json.error().display() << "\n";
    std::exit(1);
  }
  samples.push_back({{"tool", tool}, {"schema", "output"}, {"what", what}, {"value", *json}});
}

// The input counterpart of result. Requests go through write_value, which gives the JSON directly,
// so there is no error branch here.
template <class R>
void arguments(std::string_view tool, std::string_view what, R request) {
  samples.push_back({{"tool", tool}, {"schema", "input"}, {"what", what}, {"value", write_value(std::move(request))}});
}

// Dereferences what from returns without testing it, so pass finite values only. NaN and infinity
// are put straight into ToolTimings in full_run instead.
FiniteNumber ms(double v) { return *FiniteNumber::from(v); }

// Uses all three kinds of segment, with record payloads that are objects with different keys and
// one that is a plain string, so a schema that demands an object for a record would reject this
// sample.
AgentOutput every_segment() {
  AgentOutput out;
  out.segments = {
      {OutputSegment::Text{StreamName::stdout_stream, "hello\n"}},
      {OutputSegment::Text{StreamName::stderr_stream, "\x1b[33mwarn\x1b[0m", true}},
      {OutputSegment::Record{Json::parse(R"({"kind":"table","columns":["a","b"],"rows":[[1,2]]})")}},
      {OutputSegment::Record{Json::parse(R"({"kind":"dump","title":"x","type":"i32","value":null})")}},
      {OutputSegment::Record{Json("a bare string record")}},
      {OutputSegment::Dropped{120, std::numeric_limits<std::uint64_t>::max()}},
  };
  out.truncated = true;
  // The counts agree with the list above: 6 segments kept plus 3 omitted make 9. Adding a segment
  // there means raising this total too.
  out.total_segments = 9;
  out.omitted_segments = 3;
  out.char_limit = 200000;
  return out;
}

// Sets the optional fields as well as level and message, so the schema is checked against a
// diagnostic with nothing left out.
AgentDiagnostic every_diagnostic_field() {
  AgentDiagnostic d{.level = DiagnosticLevel::help,
                    .code = "E0425",
                    .message = "cannot find value `y`",
                    .line = 1,
                    .column = 2,
                    .end_line = 3,
                    .end_column = 4,
                    .rendered = "error[E0425]: ..."};
  d.notes = {"a note", ""};
  // The second suggestion holds the edges: the largest 32-bit line, zeros for the other positions
  // and an empty replacement.
  d.suggestions = {Suggestion{1, 2, 1, 3, "x"}, Suggestion{std::numeric_limits<std::uint32_t>::max(), 0, 0, 0, ""}};
  return d;
}

// Leaves everything at its default; write_samples overwrites the status before using it on its
// own.
RunScriptResult minimal_run() { return RunScriptResult{}; }

// The opposite of minimal_run: optional members are filled, and several integers sit at the end of
// their range to catch a schema bound that is too narrow.
RunScriptResult full_run() {
  RunScriptResult r;
  r.status = RunState::error;
  r.error = "could not start cargo";
  r.exit_code = std::numeric_limits<std::int32_t>::min();
  r.mode = Mode::async;
  // JSON has no number for NaN or infinity, so these two show what the writer makes of them. The
  // last member is a FiniteNumber and therefore goes through ms.
  r.timings = ToolTimings{1.5, 2.0, std::nan(""), std::numeric_limits<double>::infinity(), ms(12.25)};
  r.peak_memory_bytes = std::numeric_limits<std::uint64_t>::max();
  r.panic = PanicReport{3, 7, "called `Option::unwrap()` on a `None` value"};
  // One diagnostic with only a level and a message, and one with every field, so both shapes stand
  // in the same array.
  r.diagnostics = {AgentDiagnostic{.level = DiagnosticLevel::warning, .message = "unused"}, every_diagnostic_field()};
  r.output = every_segment();
  r.leftover_processes = std::numeric_limits<std::uint32_t>::max();
  return r;
}

// Records are mostly built by position, so reordering the members of a result or request type can
// change a sample without a compile error when the neighbouring types convert.
void write_samples() {
  // Gives each listed state its own sample, with the state's name in the label so that a
  // validator's failure tells which one was rejected. A new state has to be added to this list by
  // hand.
  for (const RunState s : {RunState::success, RunState::failed, RunState::compile_error, RunState::cancelled,
                           RunState::timed_out, RunState::error}) {
    RunScriptResult r = minimal_run();
    r.status = s;
    result("run_script", std::string("every optional absent, ") + std::string(enum_name(s)), r);
  }
  result("run_script", "every optional present, truncated and dropped output", full_run());
  result("run_open_script", "tab and minimal run", WindowRunResult{"t1", "Scratch", minimal_run()});
  result("run_open_script", "tab and full run", WindowRunResult{"t2", "Name with \"quotes\"", full_run()});
  result("check_script", "no diagnostics", CheckScriptResult{true, false, {}, ms(0)});
  result("check_script", "cancelled with diagnostics",
         CheckScriptResult{false, true, {every_diagnostic_field()}, ms(1234.5)});
  result("complete", "no items", CompleteResult{});
  result("complete", "items bare and full",
         CompleteResult{{CompletionItem{.label = "push"},
                         CompletionItem{"len", "method", "fn len(&self) -> usize", "docs", "len()"}},
                        true});
  result("hover", "nothing under the cursor", HoverResult{});
  result("hover", "contents", HoverResult{"```rust\nfn main()\n```"});
  result("format_script", "formatted", FormatScriptResult{"fn main() {}\n", true});
  result("crate_search", "bare and full crates",
         CrateSearchResult{{CrateInfo{"rand", "0.8.5"},
                            CrateInfo{"serde", "1.0.200", "A serialization framework", 123456789, {"derive", "std"}}}});
  result("get_last_output", "empty", AgentOutput{{}, false, 0, 0, 200000});
  result("get_last_output", "every segment kind", every_segment());
  // The second row pairs a count of 0 with three empty values, beside a row that has all three.
  result(
      "metrics_summary", "rows",
      MetricsSummaryResult{{MetricRow{"run.total", 3, ms(10), ms(20.5), ms(30)}, MetricRow{"check", 0, {}, {}, {}}}});
  result("read_app_log", "no file", ReadAppLogResult{std::nullopt, ""});
  result("read_app_log", "with file", ReadAppLogResult{"/home/me/.zephrin/logs/zephrin-mcp.2025-01-01.log", "a\nb"});
  // This sample and the next set the two trailing optional members one at a time; the two samples
  // before leave both out.
  result("read_app_log", "cut",
         ReadAppLogResult{"/home/me/.zephrin/logs/zephrin-mcp.2025-01-01.log", "b\nc", 98, std::nullopt});
  result("read_app_log", "one long line cut",
         ReadAppLogResult{"/home/me/.zephrin/logs/zephrin-mcp.2025-01-01.log", "end", std::nullopt, 4194304});
  result("export_project", "no files", ExportProjectResult{"/tmp/x", "/tmp/x/Cargo.toml", "/tmp/x/src/main.rs", 2, {}});
  result("export_project", "files",
         ExportProjectResult{"/tmp/x", "/tmp/x/Cargo.toml", "/tmp/x/src/main.rs", 2, {"Cargo.toml", "src/main.rs"}});
  result("build_app", "built", BuildAppResult{"/tmp/x/app", 4096, 15000});
  result("list_tabs", "no tabs", ListTabsResult{});
  // The second tab has no path and a mode that is no real mode name, so the schema must take null
  // for the path and any text for the mode.
  result("list_tabs", "saved and unsaved",
         ListTabsResult{{TabSummary{"t1", "a.rs", "/home/me/a.rs", "program", true, false, false, 10},
                         TabSummary{"t2", "Scratch", std::nullopt, "not a mode", false, true, true, 0}}});
  const OpenScriptInfo info{"t1", "a.rs", "fn main() {}", "program", true, false, 2};
  result("get_open_script", "tab", info);
  result("open_script", "tab", info);
  result("set_open_script", "edit", SetScriptResult{"t1", "a.rs", 1, 3, 2, 0, true});

  // Passed on without std::move because three requests below use the same table.
  CratesArg::Table table;
  table.emplace("serde", Json::parse(R"({"version": "1", "features": ["derive"]})"));
  arguments("run_script", "every field",
            RunScriptRequest{"println!(\"hi\");", CratesArg::of_table(table), true, {"a", "b"}, "in", 2.5, 0});
  arguments("run_script", "only code", RunScriptRequest{"1"});
  arguments("check_script", "text crates", CheckScriptRequest{"x", CratesArg::of_text("rand = \"0.8\""), true});
  // The column is 4294967295, the largest 32-bit unsigned value, and the crates are an empty text,
  // which differs from the hover request below that gives no crates.
  arguments("complete", "every field", CompleteRequest{"x", 0, 4294967295u, CratesArg::of_text(""), 50});
  arguments("hover", "no crates", HoverRequest{"x", 1, 1});
  arguments("format_script", "code", FormatScriptRequest{""});
  arguments("crate_search", "take", CrateSearchRequest{"serde json", 10});
  arguments("get_last_output", "every field", GetLastOutputRequest{"t1", 200000});
  arguments("metrics_summary", "days", MetricsSummaryRequest{7});
  arguments("read_app_log", "every field", ReadAppLogRequest{2000, "zephrin-cli"});
  arguments("export_project", "every field",
            ExportProjectRequest{"x", "/home/me/projects/my-tool", "tool", CratesArg::of_table(table)});
  arguments("build_app", "every field", BuildAppRequest{"x", "/home/me/bin/tool", "tool", CratesArg::of_table(table)});
  arguments("list_tabs", "nothing", ListTabsRequest{});
  arguments("get_open_script", "tab", GetOpenScriptRequest{"t1"});
  arguments("open_script", "every field", OpenScriptRequest{"x", "Tab", CratesArg::of_text("{ rand = \"0.8\" }")});
  arguments("set_open_script", "every field", SetOpenScriptRequest{"x", "t1"});
  arguments("run_open_script", "every field", RunOpenScriptRequest{"t1", 30});
}

}  // namespace
}  // namespace zephrin::agent

int main() {
  using namespace zephrin::agent;
  Json tools = Json::array();
  // Pairs each tool's name with its two schemas; a sample finds its schema by the same name and by
  // "input" or "output".
  for (const ToolDef& tool : TOOL_CATALOGUE)
    tools.push_back({{"name", tool.name}, {"input", tool.input_schema}, {"output", tool.output_schema}});
  write_samples();
  // Moves both arrays into one object and prints it as a single line, so this has to stay after
  // write_samples.
  std::cout << Json{{"tools", std::move(tools)}, {"samples", std::move(samples)}}.dump() << "\n";
}
