// What an agent gets back from a run: the result of `run_script`, the result of the window's
// `run_open_script` (the same run fields beside the tab that ran), and their sub-records.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "agent/types/agent_output.h"
#include "agent/types/describe.h"
#include "agent/types/finite_number.h"
#include "agent/types/tool_error.h"
#include "core/json/json.h"
#include "core/output/run_json.h"

namespace zephrin::agent {

using core::json::Json;

/// How a run ended: the engine's six outcomes, in its order.
enum class RunState { success, failed, compile_error, cancelled, timed_out, error };

/// How a script was wrapped and compiled.
enum class Mode { statements, program, async };

// The variants in Describe<DiagnosticLevel> list names without enumerators, so both lists must
// keep the same order.
enum class DiagnosticLevel { error, warning, note, help };

/// Milliseconds per stage of a run; a stage that did not happen is absent.
struct ToolTimings {
  // An empty optional leaves its key out of the JSON, which tells a stage that did not happen from
  // one that took 0 ms. A value that is NaN or infinite is written as null instead.
  std::optional<double> prepare_crates_ms{};
  std::optional<double> build_ms{};
  std::optional<double> run_ms{};
  // Counted from the start of the request, so it overlaps the stages above and must not be added
  // to them.
  std::optional<double> first_output_ms{};
  // Not optional, so `timings` has this key even when no stage ran.
  FiniteNumber total_ms{};
  // Compares the doubles exactly, so a NaN in one of the optional stages makes a record unequal to
  // its own copy.
  bool operator==(const ToolTimings&) const = default;
};

// Held by RunScriptResult::panic, where an empty optional leaves the whole key out. Its JSON comes
// from Describe<PanicReport>::write and not from the field list, so a new member here also needs a
// change there.
struct PanicReport {
  std::uint32_t line = 0;  // in the submitted script
  std::uint32_t col = 0;
  std::string message{};
  bool operator==(const PanicReport&) const = default;
};

/// A code change from the compiler that is safe to apply unchanged.
struct Suggestion {
  // The start and the end each have their own line, so one replacement can span several lines.
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_column = 0;
  // An empty string means that the range is deleted. The key is still written then, because the
  // field is neither optional nor marked to be left out.
  std::string replacement{};
  bool operator==(const Suggestion&) const = default;
};

/// A compiler diagnostic with its lines in the code the agent sent.
struct AgentDiagnostic {
  DiagnosticLevel level = DiagnosticLevel::error;
  std::optional<std::string> code{};
  std::string message{};
  // The four position fields are separate optionals, and each missing one drops just its own key.
  // A diagnostic without a location has no `line` in its JSON, not a 0.
  std::optional<std::uint32_t> line{};
  std::optional<std::uint32_t> column{};
  std::optional<std::uint32_t> end_line{};
  std::optional<std::uint32_t> end_column{};
  std::optional<std::string> rendered{};
  // An empty list here, as in `suggestions`, is left out of the JSON, so a reader must take a
  // missing key as no entries.
  std::vector<std::string> notes{};
  std::vector<Suggestion> suggestions{};
  bool operator==(const AgentDiagnostic&) const = default;
};

// The result of a run, used both alone and flattened into WindowRunResult. A member added here
// reaches the JSON of both tools once it is also listed in Describe<RunScriptResult>; without that
// entry it is silently left out.
struct RunScriptResult {
  RunState status = RunState::success;
  std::optional<std::string> error{};  // set together with the status `error`
  // Empty when there is no exit code to report, which keeps that case apart from an exit code of
  // 0.
  std::optional<std::int32_t> exit_code{};
  std::optional<Mode> mode{};
  ToolTimings timings{};
  std::optional<std::uint64_t> peak_memory_bytes{};
  std::optional<PanicReport> panic{};
  // Unlike the lists inside a diagnostic, this one is written when empty, as `[]`.
  std::vector<AgentDiagnostic> diagnostics{};
  AgentOutput output{};
  // Written even when it is 0, since the field is not marked to be left out at its default.
  std::uint32_t leftover_processes = 0;
  bool operator==(const RunScriptResult&) const = default;

  // Defined in result_writers.cpp by ZEPHRIN_RESULT_WRITER.
  static std::expected<Json, ToolError> to_json(RunScriptResult result);
};

/// A run of a desktop window's tab: the tab, then the run's fields at the same level.
struct WindowRunResult {
  std::string tab_id{};
  std::string name{};
  // Flattening puts the run's keys into the same object as `tab_id` and `name`, so RunScriptResult
  // must not gain a field with either key: append_fields assigns by key, and the later value would
  // replace the tab's.
  RunScriptResult run{};
  bool operator==(const WindowRunResult&) const = default;

  static std::expected<Json, ToolError> to_json(WindowRunResult result);
};

// The names and texts of RunState. Position ties a variant to its enumerator, so
// RunState::timed_out, the fifth, needs "timed_out" as the fifth entry. A new state goes into both
// lists at the same place, and the array size changes with it.
template <>
struct Describe<RunState> {
  static constexpr std::string_view name = "RunState";
  static constexpr std::string_view doc = "How a run ended.";
  static constexpr std::array<EnumVariant, 6> variants{{
      {"success", "Exit code 0."},
      {"failed", "Ran and exited non-zero (a panic is exit code 101)."},
      {"compile_error", "Did not compile."},
      {"cancelled"},
      {"timed_out"},
      {"error", "Zephrin could not do its part; see `error`."},
  }};
};

// Follows the order of Mode in the same way: statements, program, async.
template <>
struct Describe<Mode> {
  static constexpr std::string_view name = "Mode";
  static constexpr std::string_view doc = "How the script was compiled.";
  static constexpr std::array<EnumVariant, 3> variants{{
      {"statements", "Loose statements in a generated `fn main`."},
      {"program", "The script has its own `fn main`."},
      {"async", "Statements with `.await` and tokio: `#[tokio::main]`."},
  }};
};

template <>
struct Describe<DiagnosticLevel> {
  static constexpr std::string_view name = "DiagnosticLevel";
  static constexpr std::string_view doc = "Severity of a diagnostic.";
  static constexpr std::array<EnumVariant, 4> variants{{{"error"}, {"warning"}, {"note"}, {"help"}}};
};

// The strings are the JSON keys and the member pointers say where the values live, so a member can
// be renamed without changing the output, while a changed string changes what agents receive.
template <>
struct Describe<ToolTimings> {
  static constexpr std::string_view name = "ToolTimings";
  static constexpr std::string_view doc = "Milliseconds per stage of a run.";
  static constexpr auto fields = std::tuple{
      field("prepare_crates_ms", &ToolTimings::prepare_crates_ms)
          .described("Building the crates the script depends on (only on the first run of a crate set)."),
      field("build_ms", &ToolTimings::build_ms).described("Compiling the script."),
      field("run_ms", &ToolTimings::run_ms).described("Running the built program."),
      field("first_output_ms", &ToolTimings::first_output_ms)
          .described("From the start of the request to the first byte of output."),
      field("total_ms", &ToolTimings::total_ms),
  };
};

template <>
struct Describe<PanicReport> {
  static constexpr std::string_view name = "PanicReport";
  static constexpr std::string_view doc = "Where the script panicked.";
  // write_value tests for a `write` function before it looks at record fields, so this list does
  // not shape the JSON of a panic; core::panic_json does. Keep the two in step when a key changes.
  static constexpr auto fields = std::tuple{
      field("line", &PanicReport::line),
      field("col", &PanicReport::col),
      field("message", &PanicReport::message),
  };

  /// The form `zephrin_cli run --json` gives its panic.
  static Json write(const PanicReport& panic) { return core::panic_json(panic.line, panic.col, panic.message); }
};

template <>
struct Describe<Suggestion> {
  static constexpr std::string_view name = "Suggestion";
  static constexpr std::string_view doc = "A suggested code change from the compiler that is safe to apply as is.";
  static constexpr auto fields = std::tuple{
      field("line", &Suggestion::line),
      field("column", &Suggestion::column),
      field("end_line", &Suggestion::end_line),
      field("end_column", &Suggestion::end_column),
      field("replacement", &Suggestion::replacement).described("Text to put in place of the range."),
  };
};

template <>
struct Describe<AgentDiagnostic> {
  static constexpr std::string_view name = "AgentDiagnostic";
  static constexpr std::string_view doc = "A compiler (or Zephrin) diagnostic, located in the script the agent wrote.";
  // Of these fields, `level` and `message` are in the JSON of every diagnostic; the others are
  // dropped when empty.
  static constexpr auto fields = std::tuple{
      field("level", &AgentDiagnostic::level),
      field("code", &AgentDiagnostic::code).described("The error code, e.g. `E0425`."),
      field("message", &AgentDiagnostic::message),
      field("line", &AgentDiagnostic::line)
          .described("1-based line in the submitted code; absent when the diagnostic has no location."),
      field("column", &AgentDiagnostic::column).described("1-based column (characters)."),
      field("end_line", &AgentDiagnostic::end_line),
      field("end_column", &AgentDiagnostic::end_column),
      field("rendered", &AgentDiagnostic::rendered)
          .described("The compiler's full message as plain text (no colour codes), with the source excerpt."),
      field("notes", &AgentDiagnostic::notes)
          .described("Notes and help lines attached to the diagnostic.")
          .omitted_when_default(),
      field("suggestions", &AgentDiagnostic::suggestions).described("Machine-applicable fixes.").omitted_when_default(),
  };
};

template <>
struct Describe<RunScriptResult> {
  static constexpr std::string_view name = "RunScriptResult";
  static constexpr std::string_view doc =
      "What a run produced. The field names match `zephrin_cli run --json`; `output.segments` is that\n"
      "command's `output` array.";
  // Fields are appended in this order. For a run that exits with 0, without a panic or
  // diagnostics, `error` and `panic` are missing, `diagnostics` is `[]` and `leftover_processes`
  // is still there.
  static constexpr auto fields = std::tuple{
      field("status", &RunScriptResult::status),
      field("error", &RunScriptResult::error).described("Why Zephrin could not run the script (status `error`)."),
      field("exit_code", &RunScriptResult::exit_code),
      field("mode", &RunScriptResult::mode),
      field("timings", &RunScriptResult::timings),
      field("peak_memory_bytes", &RunScriptResult::peak_memory_bytes).u64(),
      field("panic", &RunScriptResult::panic),
      field("diagnostics", &RunScriptResult::diagnostics)
          .described("Compiler diagnostics with lines in the submitted code."),
      field("output", &RunScriptResult::output).described("Console text and every dump, in order."),
      field("leftover_processes", &RunScriptResult::leftover_processes)
          .described("Processes left over after the run (should be 0)."),
  };
};

template <>
struct Describe<WindowRunResult> {
  static constexpr std::string_view name = "WindowRunResult";
  static constexpr std::string_view doc = "Result of `run_open_script`.";
  // The key "run" does not appear in the output: a flattened field calls append_fields on the same
  // object and returns before its own key is used. The result reads `tab_id`, `name`, `status` and
  // so on, at one level.
  static constexpr auto fields = std::tuple{
      field("tab_id", &WindowRunResult::tab_id),
      field("name", &WindowRunResult::name),
      field("run", &WindowRunResult::run).flattened(),
  };
};

}  // namespace zephrin::agent
