/*
 * Converts an engine's run report into the result the agent gets, with line numbers moved from the
 * script that ran back to the script as sent. run_report_to_result copies the plain values, passes
 * the panic and the diagnostics through the line mapping, and has the output cut to its budget
 * before references in stderr text are moved. A moved number can have more digits, so the
 * characters are counted again and any excess is cut from the end. Throughout, `h` is the header
 * length of the merged script and `o` that of the submitted one.
 */
#include "agent/output/run_report_to_result.h"

#include <algorithm>

#include "agent/crates_arg/merge.h"
#include "agent/output/shape_output.h"
#include "core/ansi/ansi.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace zephrin::agent {

namespace {

// The agent's states are the engine's, in its order and under its names.
constexpr bool states_named_as_the_engine_names_them() {
  // Checked at compile time, because run_state turns a position in one list straight into a value
  // of the other.
  const auto& states = Describe<RunState>::variants;
  if (states.size() != core::kRunStatusNames.size()) return false;
  for (std::size_t i = 0; i < states.size(); ++i)
    if (states[i].name != core::kRunStatusNames[i]) return false;
  return true;
}
static_assert(states_named_as_the_engine_names_them());

// The index of the alternative held becomes the enum value, so a state added or moved on one side
// has to be added or moved on the other.
RunState run_state(const core::RunStatus& status) { return static_cast<RunState>(status.value.index()); }

Mode mode_of(core::ScriptMode mode) {
  switch (mode) {
    case core::ScriptMode::Program: return Mode::program;
    case core::ScriptMode::Statements: return Mode::statements;
    default: return Mode::async;
  }
}

// Converts by number: both enums must list the levels in the same order.
DiagnosticLevel level_of(core::Severity level) { return static_cast<DiagnosticLevel>(level); }

std::string_view level_word(core::Severity level) {
  switch (level) {
    case core::Severity::Error: return "error";
    case core::Severity::Warning: return "warning";
    case core::Severity::Note: return "note";
    default: return "help";
  }
}

/// The span that locates a diagnostic: the first primary one in the script, else the first in it.
const core::DiagnosticSpan* locating_span(const core::ScriptDiagnostic& d) {
  const core::DiagnosticSpan* first = nullptr;
  for (const auto& span : d.spans) {
    // A span with a file of its own lies outside the script, and its line numbers must not go
    // through the header mapping. If all spans are of that kind the result is null, and the
    // diagnostic gets no position.
    if (span.file) continue;
    if (span.primary) return &span;
    if (!first) first = &span;
  }
  return first;
}

void add_suggestions(std::vector<Suggestion>& out, const std::vector<core::DiagnosticSpan>& spans, std::uint32_t h,
                     std::uint32_t o) {
  for (const auto& span : spans) {
    // Keeps only edits to the script's own text that rustc marks as fit to apply automatically.
    // The test is for the presence of a replacement, so an empty one, which deletes the span,
    // still passes.
    if (span.file || span.generated || !span.replacement || span.applicability != "MachineApplicable") continue;
    // Only the lines are mapped; columns are passed on as they are.
    out.push_back(Suggestion{line_in_submitted(span.line_start, h, o), span.col_start,
                             line_in_submitted(span.line_end, h, o), span.col_end, *span.replacement});
  }
}

AgentDiagnostic to_agent_diagnostic(const core::ScriptDiagnostic& d, std::uint32_t h, std::uint32_t o) {
  AgentDiagnostic out;
  out.level = level_of(d.level);
  out.code = d.code;
  out.message = d.message;
  if (!d.generated) {
    if (const core::DiagnosticSpan* span = locating_span(d)) {
      out.line = line_in_submitted(span->line_start, h, o);
      out.column = span->col_start;
      out.end_line = line_in_submitted(span->line_end, h, o);
      out.end_column = span->col_end;
    }
  }
  if (d.rendered) {
    const std::string plain = core::strip_ansi(*d.rendered);
    const std::string excerpts = shift_excerpt_lines(h, o, core::trim_end_unicode_white_space(plain));
    out.rendered = shift_line_references(h, o, excerpts);
  }
  for (const auto& child : d.children) out.notes.push_back(std::string(level_word(child.level)) + ": " + child.message);
  // rustc attaches suggested edits to child messages as well as to the diagnostic, so both are
  // searched, children first.
  for (const auto& child : d.children) add_suggestions(out.suggestions, child.spans, h, o);
  add_suggestions(out.suggestions, d.spans, h, o);
  return out;
}

/// Takes `excess` characters off the end of the output's texts, last text first: references moved
/// to longer numbers must not carry the output past its budget.
void cut_output_end(AgentOutput& output, std::uint64_t excess) {
  // Records and dropped markers are passed over and stay whole. With an excess of 10 and final
  // texts of 20 and 4 characters, the last is emptied and the one before keeps 14. An emptied
  // segment stays in the list, marked as truncated.
  for (auto segment = output.segments.rbegin(); segment != output.segments.rend() && excess > 0; ++segment) {
    auto* text = std::get_if<OutputSegment::Text>(&segment->alternatives);
    if (!text || text->text.empty()) continue;
    const std::uint64_t chars = core::utf8_char_count(text->text);
    const std::uint64_t cut = std::min(excess, chars);
    // The budget counts characters but resize counts bytes; take_chars gives the byte length of
    // the kept characters, so no UTF-8 sequence is split.
    text->text.resize(take_chars(text->text, chars - cut).prefix.size());
    text->truncated = true;
    output.truncated = true;
    excess -= cut;
  }
}

}  // namespace

std::vector<AgentDiagnostic> to_agent_diagnostics(const std::vector<core::ScriptDiagnostic>& diagnostics,
                                                  std::uint32_t header_lines, std::uint32_t original_header_lines) {
  std::vector<AgentDiagnostic> out;
  out.reserve(diagnostics.size());
  for (const auto& d : diagnostics) out.push_back(to_agent_diagnostic(d, header_lines, original_header_lines));
  return out;
}

RunScriptResult run_report_to_result(const core::RunReport& report, std::uint32_t header_lines,
                                     std::uint32_t original_header_lines,
                                     std::optional<std::uint64_t> max_output_chars) {
  const std::uint32_t h = header_lines;
  const std::uint32_t o = original_header_lines;
  RunScriptResult result;
  result.status = run_state(report.status);
  if (const auto* error = std::get_if<core::RunStatus::Error>(&report.status.value)) result.error = error->text;
  result.exit_code = report.exit_code;
  if (report.mode) result.mode = mode_of(*report.mode);
  result.timings.prepare_crates_ms = report.prepare_crates_ms;
  result.timings.build_ms = report.build_ms;
  result.timings.run_ms = report.run_ms;
  result.timings.first_output_ms = report.first_output_ms;
  // A total that FiniteNumber refuses falls back to its default value instead of failing the whole
  // result.
  result.timings.total_ms = FiniteNumber::from(report.total_ms).value_or(FiniteNumber{});
  result.peak_memory_bytes = report.peak_memory_bytes;
  if (report.panic) {
    result.panic = PanicReport{line_in_submitted(report.panic->line, h, o), report.panic->col,
                               shift_line_references(h, o, report.panic->message)};
  }
  result.diagnostics = to_agent_diagnostics(report.diagnostics, h, o);
  std::uint64_t used = 0;
  if (report.output) {
    ShapedOutput shaped = shape_output_counted(*report.output, max_output_chars);
    result.output = std::move(shaped.output);
    // This count includes the cost of records, so the comparison with the limit further down
    // covers the whole output and not just its text.
    used = shaped.used_chars;
  } else {
    result.output = empty_agent_output();
  }
  result.leftover_processes = report.leftover_processes;
  // With equal header lengths the difference is zero, and the output stays as it was shaped.
  if (h != o) {
    for (auto& segment : result.output.segments) {
      auto* text = std::get_if<OutputSegment::Text>(&segment.alternatives);
      if (!text || text->stream != StreamName::stderr_stream) continue;
      // The old length leaves the count before the text is replaced, and the new one enters after.
      // With h = 2 and o = 5, `script.rs:8` becomes `script.rs:11`, one character more.
      used -= core::utf8_char_count(text->text);
      text->text = shift_line_references(h, o, text->text);
      used += core::utf8_char_count(text->text);
    }
    if (used > result.output.char_limit) cut_output_end(result.output, used - result.output.char_limit);
  }
  return result;
}

}  // namespace zephrin::agent
