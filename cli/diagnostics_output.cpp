/*
 * Gives diagnostics two shapes: text lines on standard error, or a JSON array. The text road
 * passes on a diagnostic's own rendering and composes a line only when there is none. The JSON
 * road goes from the list to one object per diagnostic and its spans, then back to the list
 * function for the children, so nested diagnostics have the same keys as outer ones. Both roads
 * take the level's word from the same function.
 */
#include "cli/diagnostics_output.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "cli/console.h"
#include "cli/terminal.h"
#include "core/ansi/ansi.h"

namespace zephrin::cli {

namespace {

std::string_view level_text(core::Severity level) {
  switch (level) {
    case core::Severity::Error: return "error";
    case core::Severity::Warning: return "warning";
    case core::Severity::Note: return "note";
    case core::Severity::Help: return "help";
  }
  // Only a value outside the enumerators gets here; without a return the function would run off
  // its end, which is undefined behaviour.
  return "error";
}

std::string_view source_text(core::DiagnosticSource source) {
  switch (source) {
    case core::DiagnosticSource::Rustc: return "rustc";
    case core::DiagnosticSource::RustAnalyzer: return "ra";
    case core::DiagnosticSource::Engine: return "zephrin";
  }
  return "rustc";
}

/// The span a composed line is located at: the first primary span in the script, else the first
/// span in the script at all.
const core::DiagnosticSpan* location_span(const core::ScriptDiagnostic& diagnostic) {
  for (const auto& span : diagnostic.spans)
    if (span.primary && !span.file) return &span;
  for (const auto& span : diagnostic.spans)
    if (!span.file) return &span;
  return nullptr;
}

// Absent text becomes null, while present but empty text stays an empty string.
core::json::Json optional_text(const std::optional<std::string>& text) {
  return text ? core::json::Json(*text) : core::json::Json(nullptr);
}

core::json::Json span_to_json(const core::DiagnosticSpan& span) {
  core::json::Json out = core::json::Json::object();
  out["file"] = optional_text(span.file);
  out["line_start"] = span.line_start;
  out["col_start"] = span.col_start;
  out["line_end"] = span.line_end;
  out["col_end"] = span.col_end;
  out["primary"] = span.primary;
  out["label"] = optional_text(span.label);
  out["replacement"] = optional_text(span.replacement);
  out["applicability"] = optional_text(span.applicability);
  out["generated"] = span.generated;
  return out;
}

core::json::Json diagnostic_object(const core::ScriptDiagnostic& diagnostic) {
  core::json::Json out = core::json::Json::object();
  out["source"] = source_text(diagnostic.source);
  out["level"] = level_text(diagnostic.level);
  out["code"] = optional_text(diagnostic.code);
  out["message"] = diagnostic.message;
  core::json::Json spans = core::json::Json::array();
  for (const auto& span : diagnostic.spans) spans.push_back(span_to_json(span));
  out["spans"] = std::move(spans);
  // Recurses through the list function; it ends at a diagnostic without children, which gets an
  // empty array.
  out["children"] = diagnostic_to_cli_json(diagnostic.children);
  out["rendered"] = optional_text(diagnostic.rendered);
  out["generated"] = diagnostic.generated;
  return out;
}

}  // namespace

void print_diagnostics_text(const std::vector<core::ScriptDiagnostic>& diagnostics, std::string_view file_label) {
  if (diagnostics.empty()) return;
  const bool terminal = stderr_is_terminal();
  for (const auto& diagnostic : diagnostics) {
    // An empty rendering counts as none, so such a diagnostic still gets a composed line.
    if (diagnostic.rendered && !diagnostic.rendered->empty()) {
      if (terminal) (void)write_err(*diagnostic.rendered);
      else (void)write_err(core::strip_ansi(*diagnostic.rendered));
      continue;
    }
    const std::string code = diagnostic.code ? fmt::format("[{}]", *diagnostic.code) : std::string();
    const auto* span = location_span(diagnostic);
    std::string line;
    // With label a.rs, code E0308 and a span at 3:5 the line starts `a.rs:3:5: error[E0308]: `;
    // for a generated diagnostic, or one with no span in the script, it starts `a.rs:
    // error[E0308]: `.
    if (span && !diagnostic.generated) {
      line = fmt::format("{}:{}:{}: {}{}: {}\n", file_label, span->line_start, span->col_start,
                         level_text(diagnostic.level), code, diagnostic.message);
    } else {
      line = fmt::format("{}: {}{}: {}\n", file_label, level_text(diagnostic.level), code, diagnostic.message);
    }
    (void)write_err(line);
  }
}

core::json::Json diagnostic_to_cli_json(const std::vector<core::ScriptDiagnostic>& diagnostics) {
  core::json::Json out = core::json::Json::array();
  for (const auto& diagnostic : diagnostics) out.push_back(diagnostic_object(diagnostic));
  return out;
}

}  // namespace zephrin::cli
