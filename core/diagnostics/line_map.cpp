#include "core/diagnostics/line_map.h"

#include <algorithm>
#include <limits>

#include "core/text/utf8.h"

namespace zephrin::core {

std::optional<std::uint32_t> read_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> script_line_of(std::uint32_t bin_line, std::uint32_t script_lines) {
  // 64-bit bound: script_lines + 1 must not wrap for the largest line count.
  if (bin_line >= 2 && std::uint64_t{bin_line} <= std::uint64_t{script_lines} + 1) return bin_line - 1;
  return std::nullopt;
}

std::optional<ScriptPlace> leading_attribute_place(const std::vector<LeadingAttribute>& attributes,
                                                   std::uint32_t column, bool end) {
  if (column == 0) return std::nullopt;
  const std::uint64_t at = column - 1;  // characters before the place
  for (const LeadingAttribute& a : attributes) {
    const std::uint64_t last = std::uint64_t{a.bin_char_column} + a.chars - (end ? 0 : 1);
    if (at >= a.bin_char_column && at <= last && (end || a.chars > 0))
      return ScriptPlace{a.line, static_cast<std::uint32_t>(at - a.bin_char_column + a.column + 1)};
  }
  return std::nullopt;
}

namespace {

/// Where a place of a script line as the bin source holds it falls among the texts inserted there.
struct InsertedPlace {
  const InsertedText* inside = nullptr;  // the text the place lies in, if any
  std::uint64_t shift = 0;               // characters inserted before the place otherwise
};

// `at`: characters before the place in the bin source's line.
InsertedPlace locate_among_inserted(const std::vector<InsertedText>& inserted, std::uint32_t line, std::uint64_t at,
                                    bool end) {
  InsertedPlace place;
  for (const InsertedText& t : inserted) {  // in the order of their places
    if (t.line != line) continue;
    const std::uint64_t start = std::uint64_t{t.char_column} + place.shift;
    const std::uint64_t chars = utf8_char_count(t.text);
    if (at < start || (end && at == start)) break;
    if (at < start + chars || (end && at == start + chars)) {
      place.inside = &t;
      break;
    }
    place.shift += chars;
  }
  return place;
}

}  // namespace

std::uint32_t script_column(const std::vector<InsertedText>& inserted, std::uint32_t line, std::uint32_t column,
                            bool end) {
  if (column == 0) return 0;
  const std::uint64_t at = column - 1;
  const InsertedPlace place = locate_among_inserted(inserted, line, at, end);
  if (place.inside)
    return static_cast<std::uint32_t>(std::uint64_t{place.inside->char_column} +
                                      (end ? place.inside->covered_chars : 0) + 1);
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(at - place.shift + 1, std::numeric_limits<std::uint32_t>::max()));
}

bool inside_generated_text(const std::vector<InsertedText>& inserted, std::uint32_t line, std::uint32_t column,
                           bool end) {
  if (column == 0) return false;
  const InsertedPlace place = locate_among_inserted(inserted, line, column - 1, end);
  return place.inside && place.inside->covered_chars == 0;
}

bool has_inserted_text(const std::vector<InsertedText>& inserted, std::uint32_t line) {
  return std::any_of(inserted.begin(), inserted.end(), [&](const InsertedText& t) { return t.line == line; });
}

}  // namespace zephrin::core
