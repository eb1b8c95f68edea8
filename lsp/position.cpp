/*
 * Maps lines and columns between a script and the wrapper text the server sees.
 * build_wrapper_document indexes the line starts once; the mapping functions then cut single lines
 * out of that table with wrapper_line_text, shift the line by line_offset and, for a UTF-16
 * document only, walk the line character by character to trade bytes for units. The column walks
 * add in 64 bits and pass through held on return.
 */
#include "lsp/position.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/text/utf8.h"

namespace zephrin::lsp {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();

// Clamps instead of wrapping: 4294967296 becomes 4294967295, where a bare cast would give 0.
std::uint32_t held(std::uint64_t n) { return static_cast<std::uint32_t>(std::min(n, kMax)); }

// Has to match the generated text byte for byte, since build_wrapper_document looks for it with a
// plain find. If the two drift apart, main_name stays empty.
constexpr std::string_view kMainSignature =
    "fn main() -> ::std::result::Result<(), ::std::boxed::Box<dyn ::std::error::Error>>";

/// The UTF-16 length of the character at the front of `bytes`, and its byte length.
struct CharSize {
  std::size_t bytes;
  std::uint32_t units;
};
// A code point above 0xFFFF takes a surrogate pair, so a four-byte emoji counts two units while
// the two-byte "é" counts one. Callers strip `bytes` from the front in a loop, so a length of 0
// for non-empty input would keep them from ever finishing.
CharSize char_size(std::string_view bytes) {
  const auto c = core::decode_utf8_char(bytes);
  return {c.length, c.code_point > 0xFFFF ? 2u : 1u};
}

/// Line `index` (0-based) of `text` split at line feeds, a carriage return before a line feed
/// removed; empty past the end.
std::string_view text_line(std::string_view text, std::uint32_t index) {
  std::size_t start = 0;
  for (std::uint32_t i = 0; i < index; ++i) {
    const auto feed = text.find('\n', start);
    if (feed == std::string_view::npos) return {};
    start = feed + 1;
  }
  if (start >= text.size()) return {};
  auto line = text.substr(start);
  const auto feed = line.find('\n');
  // The last line has no feed, so a carriage return at its end counts as text and stays.
  if (feed == std::string_view::npos) return line;
  line = line.substr(0, feed);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

/// The script range of a range on the prelude's line that lies within one leading attribute.
std::optional<Range> leading_attribute_range(const WrapperDocument& document, const Range& range) {
  if (document.line_offset != 1 || range.start.line != 0 || range.end.line != 0) return std::nullopt;
  const auto line = wrapper_line_text(document, 0);
  const auto bytes = [&](std::uint32_t character) {
    return document.utf16 ? byte_column_of_utf16(line, character) : character;
  };
  const std::uint32_t start = bytes(range.start.character);
  const std::uint32_t end = std::max(start, bytes(range.end.character));
  for (const core::LeadingAttribute& a : document.leading_attributes) {
    if (start < a.bin_column || std::uint64_t{end} > std::uint64_t{a.bin_column} + a.bytes) continue;
    const std::uint32_t script_line = a.line == 0 ? 0 : a.line - 1;
    return Range{{script_line, a.column + (start - a.bin_column)}, {script_line, a.column + (end - a.bin_column)}};
  }
  return std::nullopt;
}

}  // namespace

std::uint32_t utf16_column_of(std::string_view line, std::uint32_t column) {
  std::uint64_t bytes_before = 0;
  std::uint64_t units_before = 0;
  for (std::string_view rest = line; !rest.empty();) {
    const auto size = char_size(rest);
    // In "a😀b" the emoji covers bytes 1 to 4, so column 3 snaps back to unit 1 and column 5 gives
    // unit 3.
    if (column < bytes_before + size.bytes) return held(units_before);
    bytes_before += size.bytes;
    units_before += size.units;
    rest.remove_prefix(size.bytes);
  }
  // The same text has 6 bytes and 4 units, so column 8 lies 2 past the end and gives 6.
  const std::uint64_t overflow = column > bytes_before && bytes_before <= kMax ? column - bytes_before : 0;
  return held(units_before + overflow);
}

std::uint32_t byte_column_of_utf16(std::string_view line, std::uint32_t units) {
  std::uint64_t bytes_before = 0;
  std::uint64_t units_before = 0;
  for (std::string_view rest = line; !rest.empty();) {
    const auto size = char_size(rest);
    // The reverse walk: in "a😀b" unit 2 is the second half of the pair and gives byte 1, unit 3
    // gives byte 5.
    if (units_before + size.units > units) return held(bytes_before);
    bytes_before += size.bytes;
    units_before += size.units;
    rest.remove_prefix(size.bytes);
  }
  const std::uint64_t overflow = units > units_before ? units - units_before : 0;
  return held(bytes_before + overflow);
}

WrapperDocument build_wrapper_document(std::uint32_t script_lines, bool utf16,
                                       std::shared_ptr<const std::string> text) {
  WrapperDocument document;
  // An absent text becomes an empty string, so the code below has a string to point into and the
  // table holds just the start 0.
  document.text = text ? std::move(text) : std::make_shared<const std::string>();
  document.script_lines = script_lines;
  document.utf16 = utf16;
  const std::string& t = *document.text;
  document.line_starts.push_back(0);
  // Stepping p over each feed gives the next line's start: "a\nb\n" yields 0, 2 and 4, the last an
  // empty line. There the remaining length is 0, so memchr returns null and the loop ends.
  for (const char* p = t.data(); (p = static_cast<const char*>(std::memchr(p, '\n', t.data() + t.size() - p)));)
    document.line_starts.push_back(static_cast<std::size_t>(++p - t.data()));
  // Runs after the table is complete because wrapper_line_text reads it. The first line with the
  // signature wins.
  for (std::size_t i = 0; i < document.line_starts.size(); ++i) {
    const auto line = wrapper_line_text(document, held(i));
    const auto at = line.find(kMainSignature);
    if (at == std::string_view::npos) continue;
    // The 3 skips "fn ", so a signature at byte 0 puts the name at column 3.
    const auto column = held(static_cast<std::uint64_t>(at) + 3);
    document.main_name = Position{held(i), utf16 ? utf16_column_of(line, column) : column};
    break;
  }
  return document;
}

WrapperDocument make_wrapper_document(const WrapperSource& source, bool utf16) {
  auto document = build_wrapper_document(source.script_lines, utf16, source.text);
  document.header_lines = source.header_lines;
  document.leading_attributes = source.leading_attributes;
  if (source.plain) {
    // Undoes what the builder assumes of a generated wrapper. A plain file may itself contain the
    // signature, hence the reset.
    document.line_offset = 0;
    document.main_name.reset();
  }
  return document;
}

std::uint32_t utf8_column_of(std::string_view text, std::uint32_t line, std::uint32_t column) {
  if (column <= 1) return 0;
  const auto chars = text_line(text, line == 0 ? 0 : line - 1);
  std::uint64_t bytes = 0;
  std::string_view rest = chars;
  // Skips column - 1 characters: in "éa", column 2 gives byte 2. Stopping when `rest` runs out is
  // what holds the result to the line's length.
  for (std::uint32_t i = 1; i < column && !rest.empty(); ++i) {
    const auto size = char_size(rest);
    bytes += size.bytes;
    rest.remove_prefix(size.bytes);
  }
  return held(bytes);
}

std::string_view wrapper_line_text(const WrapperDocument& document, std::uint32_t line) {
  if (line >= document.line_starts.size() || !document.text) return {};
  const std::string_view text = *document.text;
  const std::size_t start = std::min(document.line_starts[line], text.size());
  // One byte before the next start leaves out the feed. The clamps keep start <= end <= text size
  // even if the table and text disagree, so substr cannot throw.
  std::size_t end = line + 1 < document.line_starts.size() ? document.line_starts[line + 1] - 1 : text.size();
  end = std::max(std::min(end, text.size()), start);
  auto result = text.substr(start, end - start);
  while (result.ends_with('\r')) result.remove_suffix(1);
  return result;
}

Json to_wrapper_position(std::string_view uri, const WrapperDocument& document, std::uint32_t line,
                         std::uint32_t column) {
  const std::uint32_t last = document.script_lines == 0 ? 0 : document.script_lines - 1;
  const std::uint32_t wrapper_line = held(static_cast<std::uint64_t>(std::min(line, last)) + document.line_offset);
  const auto text = wrapper_line_text(document, wrapper_line);
  if (line > last) column = held(text.size());
  const std::uint32_t character = document.utf16 ? utf16_column_of(text, column) : column;
  Json params = Json::object();
  params["textDocument"]["uri"] = uri;
  params["position"]["line"] = wrapper_line;
  params["position"]["character"] = character;
  return params;
}

std::optional<Position> to_script_position(const WrapperDocument& document, std::uint32_t line,
                                           std::uint32_t character) {
  // The first test has to come first: it keeps the unsigned subtraction from wrapping.
  if (line < document.line_offset || line - document.line_offset >= document.script_lines) return std::nullopt;
  const auto text = wrapper_line_text(document, line);
  const std::uint32_t column = document.utf16 ? byte_column_of_utf16(text, character) : character;
  return Position{line - document.line_offset, std::min(column, held(text.size()))};
}

std::optional<Range> to_script_range(const WrapperDocument& document, const Range& range) {
  // Tried before the bounds test, which would refuse a range on the prelude's line as lying above
  // the script.
  if (auto moved = leading_attribute_range(document, range)) return moved;
  const std::uint64_t sum = static_cast<std::uint64_t>(document.script_lines) + document.line_offset;
  // The wrapper line of the last script line: 3 script lines at offset 1 give 3.
  const std::uint64_t last = sum == 0 ? 0 : sum - 1;
  if (range.end.line < document.line_offset || range.start.line > last) return std::nullopt;
  Range result;
  // A start above the script is not converted and keeps the default of `result`.
  if (range.start.line >= document.line_offset) {
    auto start = to_script_position(document, range.start.line, range.start.character);
    if (!start) return std::nullopt;
    result.start = *start;
  }
  if (range.end.line > last) {
    const std::uint32_t last_script_line = document.script_lines == 0 ? 0 : document.script_lines - 1;
    const auto text =
        wrapper_line_text(document, held(static_cast<std::uint64_t>(last_script_line) + document.line_offset));
    result.end = Position{last_script_line, held(text.size())};
  } else {
    auto end = to_script_position(document, range.end.line, range.end.character);
    if (!end) return std::nullopt;
    result.end = *end;
  }
  if (!(result.end > result.start)) result.end = result.start;
  return result;
}

}  // namespace zephrin::lsp
