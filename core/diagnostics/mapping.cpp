/*
 * Builds a script diagnostic from one rustc JSON object, recursing into its children. Both ends of
 * a span go through `map_line`, which turns bin source positions into script positions and marks
 * the wrapper's own; spans of other files pass through unmapped. The flags of the mapped spans
 * then decide whether the whole diagnostic counts as generated. The rendered text is rewritten
 * separately from the spans, and the missing-module step comes last because it reads the fields
 * filled before it.
 */
#include "core/diagnostics/mapping.h"

#include <algorithm>
#include <limits>

#include "core/diagnostics/line_map.h"
#include "core/diagnostics/missing_module.h"
#include "core/diagnostics/rendered.h"
#include "core/json/json.h"

namespace zephrin::core {

const json::Json* message_member(const json::Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

namespace {

using json::Json;

std::optional<std::string> string_member(const Json& value, const char* key) {
  const Json* m = message_member(value, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get_ref<const std::string&>();
}

// A non-negative JSON integer that fits 32 bits; floats, negatives and larger values do not count.
std::optional<std::uint32_t> u32_member(const Json& value, const char* key) {
  const Json* m = message_member(value, key);
  if (!m) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (m->is_number_unsigned()) {
    auto v = m->get<std::uint64_t>();
    // Checked before the cast, so 4294967296 reads as missing instead of wrapping to 0.
    if (v <= kMax) return static_cast<std::uint32_t>(v);
  } else if (m->is_number_integer()) {
    auto v = m->get<std::int64_t>();
    if (v >= 0 && v <= static_cast<std::int64_t>(kMax)) return static_cast<std::uint32_t>(v);
  }
  return std::nullopt;
}

struct MappedLine {
  std::uint32_t line;
  bool generated;
  std::optional<std::uint32_t> column = std::nullopt;  // set when the column moves with the line
};

MappedLine map_line(std::optional<std::uint32_t> bin_line, std::optional<std::uint32_t> column,
                    const DiagnosticContext& context, bool end) {
  const std::uint32_t script_lines = context.script_lines;
  if (bin_line == 1u && column) {
    if (auto place = leading_attribute_place(context.leading_attributes, *column, end))
      return {place->line, false, place->column};
  }
  if (!bin_line || *bin_line <= 1) return {1, true};
  if (auto line = script_line_of(*bin_line, script_lines)) {
    if (column && has_inserted_text(context.inserted_texts, *line))
      return {*line, inside_generated_text(context.inserted_texts, *line, *column, end),
              script_column(context.inserted_texts, *line, *column, end)};
    return {*line, false};
  }
  // The lower bound of 1 keeps the line valid for a script without lines.
  return {std::max<std::uint32_t>(script_lines, 1), true};  // past the script's end
}

bool ends_with_bin_source(std::string file_name, const std::string& bin_name) {
  std::replace(file_name.begin(), file_name.end(), '\\', '/');
  return file_name.ends_with("src/bin/" + bin_name + ".rs");
}

// A span in the bin source leaves `file` unset, and `name_missing_module_file` relies on that to
// recognise script spans. A span without a file name takes the other branch and gets an empty but
// set `file`.
DiagnosticSpan convert_span(const Json& value, const DiagnosticContext& context) {
  DiagnosticSpan span;
  auto file_name = string_member(value, "file_name");
  span.col_start = u32_member(value, "column_start").value_or(0);
  span.col_end = u32_member(value, "column_end").value_or(0);
  if (file_name && ends_with_bin_source(*file_name, context.bin_name)) {
    MappedLine start = map_line(u32_member(value, "line_start"), u32_member(value, "column_start"), context, false);
    // The end column is the one just after the span, hence `true`: an end right behind a moved
    // attribute or inserted text still belongs to it.
    MappedLine end = map_line(u32_member(value, "line_end"), u32_member(value, "column_end"), context, true);
    span.line_start = start.line;
    span.line_end = end.line;
    span.col_start = start.column.value_or(span.col_start);
    span.col_end = end.column.value_or(span.col_end);
    // One end in the wrapper's code is enough to mark the span.
    span.generated = start.generated || end.generated;
  } else {
    span.file = file_name.value_or(std::string());
    span.line_start = u32_member(value, "line_start").value_or(0);
    span.line_end = u32_member(value, "line_end").value_or(0);
  }
  const Json* primary = message_member(value, "is_primary");
  span.primary = primary && primary->is_boolean() && primary->get<bool>();
  span.label = string_member(value, "label");
  span.replacement = string_member(value, "suggested_replacement");
  span.applicability = string_member(value, "suggestion_applicability");
  return span;
}

// Unknown levels fall to `Note`, as does a missing one, for which the caller passes "note".
Severity severity_of(const std::string& level) {
  if (level == "error" || level == "error: internal compiler error" || level == "failure-note") return Severity::Error;
  if (level == "warning") return Severity::Warning;
  if (level == "help") return Severity::Help;
  return Severity::Note;
}

}  // namespace

ScriptDiagnostic convert_rustc_diagnostic(const Json& value, const DiagnosticContext& context) {
  ScriptDiagnostic d;
  d.source = DiagnosticSource::Rustc;
  if (const Json* spans = message_member(value, "spans"); spans && spans->is_array()) {
    d.spans.reserve(spans->size());
    for (const Json& s : *spans) d.spans.push_back(convert_span(s, context));
  }
  if (const Json* children = message_member(value, "children"); children && children->is_array()) {
    d.children.reserve(children->size());
    for (const Json& c : *children) d.children.push_back(convert_rustc_diagnostic(c, context));
  }
  // `all_of` holds for an empty list, so without the first test a diagnostic that has no spans
  // would be marked generated.
  d.generated = !d.spans.empty() &&
                std::all_of(d.spans.begin(), d.spans.end(), [](const DiagnosticSpan& s) { return s.generated; });
  d.message = string_member(value, "message").value_or(std::string());
  if (d.generated) d.message = "(generated code) " + d.message;
  d.level = severity_of(string_member(value, "level").value_or("note"));
  if (const Json* code = message_member(value, "code")) d.code = string_member(*code, "code");
  if (auto rendered = string_member(value, "rendered")) d.rendered = rewrite_rendered_diagnostic(*rendered, context);
  // Needs the mapped spans, level, code and message, and appends to the finished children. The
  // "(generated code) " prefix set above keeps generated diagnostics from matching its message
  // test.
  name_missing_module_file(d, context);
  return d;
}

}  // namespace zephrin::core
