/*
 * Turns the references that the caller's pattern finds into the caller's file name and a new
 * position. Group numbers are looked up by name once per call; a callback then takes a match
 * through a fixed order: file check, colour codes, name, and the position from `place` or, failing
 * that, from `line`. Nothing is kept between calls.
 */
#include "core/diagnostics/line_references.h"

#include <re2/re2.h>

#include <map>

#include "core/diagnostics/line_map.h"
#include "core/diagnostics/re2_match.h"

namespace zephrin::core {
namespace {

constexpr std::size_t kGroups = 5;  // the whole match and four named groups

// The group's place in a match, or -1 when the pattern has no such group within the first four.
int group_index(const re2::RE2& pattern, const std::string& name) {
  const auto& named = pattern.NamedCapturingGroups();
  const auto it = named.find(name);
  // Unnamed groups take numbers too, so a named group numbered 5 or higher counts as absent rather
  // than indexing past the array.
  return it == named.end() || it->second >= static_cast<int>(kGroups) ? -1 : it->second;
}

// The control sequences (colour codes) inside `prefix`, which rustc writes right before a path and
// which must survive the path's replacement.
void append_control_sequences(std::string_view prefix, std::string& out) {
  for (std::size_t at = prefix.find("\x1b["); at != std::string_view::npos; at = prefix.find("\x1b[", at)) {
    // The scan starts behind the '[' because that byte (0x5B) lies in the final-byte range itself
    // and would end the sequence at once. "\x1b[1m/tmp/" yields "\x1b[1m".
    std::size_t end = at + 2;
    while (end < prefix.size() && !(prefix[end] >= 0x40 && prefix[end] <= 0x7E)) ++end;
    if (end == prefix.size()) return;  // unfinished: not a sequence
    out.append(prefix.substr(at, end + 1 - at));
    at = end + 1;
  }
}

}  // namespace

std::string rewrite_line_references(std::string_view text, const LineReferences& references) {
  const re2::RE2& pattern = references.pattern;
  const int line_group = group_index(pattern, "line");
  const int file_group = group_index(pattern, "file");
  const int column_group = group_index(pattern, "column");
  const int lead_group = group_index(pattern, "lead");
  const auto part = [](const detail::Groups<kGroups>& g, int index) -> std::optional<std::string_view> {
    if (index < 0 || !detail::took_part(g[static_cast<std::size_t>(index)])) return std::nullopt;
    return detail::view(g[static_cast<std::size_t>(index)]);
  };

  std::string out;
  out.reserve(text.size());
  detail::replace_matches<kGroups>(text, pattern, out, [&](const detail::Groups<kGroups>& g, std::string& o) {
    // A file group that took no part is nullopt, which equals no name, so that match is copied
    // back unchanged as well.
    if (file_group >= 0 && part(g, file_group) != references.file) {
      o.append(detail::view(g[0]));
      return;
    }
    if (const auto lead = part(g, lead_group)) append_control_sequences(*lead, o);
    o.append(references.name);
    o.push_back(':');
    const auto digits = part(g, line_group);
    const std::uint32_t read_line = digits ? read_u32(*digits).value_or(0) : 0;
    const auto column = part(g, column_group);
    if (references.place && column) {
      if (const auto column_read = read_u32(*column)) {
        if (const auto place = references.place(read_line, *column_read)) {
          o.append(std::to_string(place->line));
          o.push_back(':');
          o.append(std::to_string(place->column));
          return;
        }
      }
    }
    const auto line = references.line(read_line);
    o.append(line ? std::to_string(*line) : std::string("(generated code)"));
    // The column is written as matched, so digits that do not read survive. With column 5 on a
    // generated line, `Kept` ends in "(generated code):5" and `Dropped` in "(generated code)".
    if (column && (line || references.generated_column == GeneratedColumn::Kept)) {
      o.push_back(':');
      o.append(*column);
    }
  });
  return out;
}

}  // namespace zephrin::core
