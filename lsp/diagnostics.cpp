/*
 * Converts the diagnostics published for a wrapper text into the engine's form.
 * to_script_diagnostics moves a whole batch onto the blocking pool, since a note in another file
 * may need that file read; to_script_diagnostic handles each entry and drops those that do not
 * read or do not map into the script. Related information becomes child notes through note_of,
 * which uses script_span for locations in the same document and external_byte_position for other
 * files. Results keep the order of the entries.
 */
#include "lsp/diagnostics.h"

#include <algorithm>
#include <limits>

#include "core/async/runtime.h"
#include "core/platform/file.h"
#include "core/text/utf8.h"
#include "lsp/document_uri.h"

namespace zephrin::lsp {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
std::uint32_t held(std::uint64_t n) { return static_cast<std::uint32_t>(std::min(n, kMax)); }

core::Severity level_of(std::optional<std::uint8_t> severity) {
  // An absent severity, 1 and unknown numbers all end as Error.
  switch (severity.value_or(0)) {
    case 2: return core::Severity::Warning;
    case 3: return core::Severity::Note;
    case 4: return core::Severity::Help;
    default: return core::Severity::Error;
  }
}

std::optional<std::string> code_text(const std::optional<Json>& code) {
  if (!code) return std::nullopt;
  if (code->is_string()) return code->get<std::string>();
  // A numeric code keeps its JSON spelling, so 308 becomes "308".
  if (code->is_number()) return code->dump();
  return std::nullopt;
}

/// Column and line of one end of a script span.
std::pair<std::uint32_t, std::uint32_t> span_end(Position at, const WrapperDocument& document) {
  std::string_view text = wrapper_line_text(document, held(static_cast<std::uint64_t>(at.line) + document.line_offset));
  std::uint64_t lead = 0;  // characters before `text` on the script line
  for (const core::LeadingAttribute& a : document.leading_attributes) {
    // The attribute's own line is blank in the wrapper: it is measured on the prelude's line.
    const std::string_view prelude_line = wrapper_line_text(document, 0);
    // An attribute applies only when line_offset is 1, on the same script line (a.line counts from
    // 1, at.line from 0), and for a position at or after its start. The last test keeps the substr
    // below from throwing.
    if (document.line_offset != 1 || a.line != std::uint64_t{at.line} + 1 || at.character < a.column ||
        a.bin_column > prelude_line.size())
      continue;
    text = prelude_line.substr(a.bin_column, a.bytes);
    lead = a.column;
    // From here the column is relative to the attribute: with a.column 2, character 7 becomes 5,
    // and lead puts the 2 back in the result.
    at.character -= a.column;
    break;
  }
  const std::size_t column = std::min<std::size_t>(at.character, text.size());
  std::uint64_t chars = 0;
  for (std::size_t offset = 0; offset < text.size();) {
    const auto length = core::decode_utf8_char(text.substr(offset)).length;
    if (offset + length > column) break;  // the column falls inside (or at the start of) this one
    offset += length;
    ++chars;
  }
  // For a 4-byte ASCII line and character 6, chars is 4 and overflow 2, so the 1-based column is
  // 7.
  const std::uint64_t overflow = at.character > text.size() && text.size() <= kMax ? at.character - text.size() : 0;
  return {held(static_cast<std::uint64_t>(at.line) + 1), held(lead + chars + overflow + 1)};
}

core::ScriptDiagnostic note_of(const RelatedInformation& related, const WrapperDocument& document,
                               std::string_view key) {
  core::ScriptDiagnostic note;
  note.source = core::DiagnosticSource::RustAnalyzer;
  note.level = core::Severity::Note;
  note.message = related.message;
  const Location& location = related.location;
  // Comparing keys instead of raw URIs lets another spelling of the same path, such as one with
  // different percent-encoding, still match.
  if (parse_document_uri(location.uri) == key) {
    // A location outside the script leaves the note without a span, but its message is kept.
    if (auto range = to_script_range(document, location.range)) note.spans.push_back(script_span(*range, document));
    return note;
  }
  const auto path = file_uri_to_path(location.uri);
  if (!path) return note;
  core::DiagnosticSpan span;
  span.file = core::decode_utf8_lossy(path->native());
  const auto start =
      external_byte_position(*path, location.range.start.line, location.range.start.character, document.utf16);
  const auto end = external_byte_position(*path, location.range.end.line, location.range.end.character, document.utf16);
  span.line_start = held(static_cast<std::uint64_t>(location.range.start.line) + 1);
  span.line_end = held(static_cast<std::uint64_t>(location.range.end.line) + 1);
  span.col_start = held(static_cast<std::uint64_t>(start.character) + 1);
  span.col_end = held(static_cast<std::uint64_t>(end.character) + 1);
  span.primary = true;
  note.spans.push_back(std::move(span));
  return note;
}

/// The text of a file the server named, when it is a regular file within the size bound. Opened
/// without blocking, so a FIFO or a device under that name never holds the conversion up.
std::optional<std::string> read_related_file(const std::filesystem::path& path) {
  auto bytes = core::platform::read_file(path, core::platform::ReadLimits{.max_bytes = kMaxRelatedFile});
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

core::DiagnosticSpan script_span(const Range& range, const WrapperDocument& document) {
  core::DiagnosticSpan span;
  // span_end returns the line first, then the column.
  std::tie(span.line_start, span.col_start) = span_end(range.start, document);
  std::tie(span.line_end, span.col_end) = span_end(range.end, document);
  span.primary = true;
  return span;
}

Position external_byte_position(const std::filesystem::path& path, std::uint32_t line, std::uint32_t character,
                                bool utf16) {
  const Position unchanged{line, character};
  if (!utf16) return unchanged;
  const auto text = read_related_file(path);
  if (!text || !core::is_valid_utf8(*text)) return unchanged;
  std::string_view rest = *text;
  for (std::uint32_t i = 0; i < line; ++i) {
    const auto feed = rest.find('\n');
    if (feed == std::string_view::npos) return unchanged;
    rest.remove_prefix(feed + 1);
  }
  if (rest.empty()) return unchanged;  // a final line feed ends the last line; nothing follows it
  auto line_text = rest.substr(0, rest.find('\n'));
  // A carriage return belongs to the line ending only when a line feed follows; at the end of the
  // file without one it stays part of the text.
  if (line_text.size() < rest.size() && line_text.ends_with('\r')) line_text.remove_suffix(1);
  return Position{line, byte_column_of_utf16(line_text, character)};
}

std::optional<core::ScriptDiagnostic> to_script_diagnostic(const Json& entry, const WrapperDocument& document,
                                                           std::string_view key) {
  auto diagnostic = read_diagnostic(entry);
  if (!diagnostic) return std::nullopt;
  auto range = to_script_range(document, diagnostic->range);
  if (!range) return std::nullopt;
  core::ScriptDiagnostic result;
  result.source = core::DiagnosticSource::RustAnalyzer;
  result.level = level_of(diagnostic->severity);
  result.code = code_text(diagnostic->code);
  result.message = std::move(diagnostic->message);
  result.spans.push_back(script_span(*range, document));
  if (diagnostic->related_information)
    for (const auto& related : *diagnostic->related_information)
      result.children.push_back(note_of(related, document, key));
  return result;
}

// The parameters are taken by value and moved into the job, so the entries, the key and a share of
// the document live as long as the pool thread needs them.
core::async::awaitable<std::vector<core::ScriptDiagnostic>> to_script_diagnostics(
    std::vector<Json> entries, std::shared_ptr<const WrapperDocument> document, std::string key) {
  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  auto job = [entries = std::move(entries), document = std::move(document), key = std::move(key)] {
    std::vector<core::ScriptDiagnostic> results;
    for (const auto& entry : entries)
      if (auto diagnostic = to_script_diagnostic(entry, *document, key)) results.push_back(std::move(*diagnostic));
    return results;
  };
  co_return co_await core::async::run_blocking(std::move(job));
}

}  // namespace zephrin::lsp
