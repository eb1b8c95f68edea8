#include "core/diagnostics/rendered.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/diagnostics/line_map.h"
#include "core/diagnostics/line_references.h"
#include "core/diagnostics/patterns.h"
#include "core/diagnostics/re2_match.h"
#include "core/text/utf8.h"

namespace zephrin::core {
namespace {

// True when the first location in `piece` is one of the context's bin.
bool first_location_is_script(std::string_view piece, const DiagnosticContext& context) {
  detail::Groups<5> g;
  return detail::first_match(piece, location_pattern(), g) && detail::view(g[2]) == context.bin_name;
}

// The script line of a leading attribute that the first location in `piece` points into.
std::optional<std::uint32_t> first_location_attribute_line(std::string_view piece, const DiagnosticContext& context) {
  detail::Groups<5> g;
  if (!detail::first_match(piece, location_pattern(), g) || detail::view(g[2]) != context.bin_name) return std::nullopt;
  const auto line = read_u32(detail::view(g[3]));
  const auto column = read_u32(detail::view(g[4]));
  if (line != 1u || !column) return std::nullopt;
  const auto place = leading_attribute_place(context.leading_attributes, *column, false);
  return place ? std::optional(place->line) : std::nullopt;
}

// The piece with its gutter number turned into a script line, or unchanged when it has none. The
// bin source's line 1 is `line1` when the location shown lies in a leading attribute.
std::string renumber_gutter(std::string piece, const DiagnosticContext& context, std::optional<std::uint32_t> line1) {
  detail::Groups<4> g;
  if (!detail::first_match(piece, gutter_pattern(), g, re2::RE2::ANCHOR_START)) return piece;
  auto bin_line = read_u32(detail::view(g[2]));
  auto line = bin_line == 1u ? line1 : bin_line ? script_line_of(*bin_line, context.script_lines) : std::nullopt;
  std::string number = line ? std::to_string(*line) : std::string("*");
  const std::size_t width = utf8_char_count(detail::view(g[2]));

  std::string out;
  out.reserve(piece.size());
  out.append(detail::view(g[1]));
  if (number.size() < width) out.append(width - number.size(), ' ');
  out.append(number);
  out.append(detail::view(g[3]));
  out.append(std::string_view(piece).substr(detail::view(g[0]).size()));
  return out;
}

// Columns a terminal gives a character: two for the wide East Asian ones, one for the rest.
std::size_t display_width(char32_t c) {
  constexpr std::pair<char32_t, char32_t> kWide[] = {
      {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},  {0x4E00, 0x9FFF},
      {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},  {0xFF00, 0xFF60},
      {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD}};
  for (const auto& [first, last] : kWide)
    if (c >= first && c <= last) return 2;
  return 1;
}

// The length of the colour code at the front of `text`, or 0 when it starts with none.
std::size_t control_sequence_length(std::string_view text) {
  if (!text.starts_with("\x1b[")) return 0;
  for (std::size_t end = 2; end < text.size(); ++end)
    if (text[end] >= 0x40 && text[end] <= 0x7E) return end + 1;
  return 0;
}

// Screen columns of a rendered line that the wrapper's inserted texts took: the source line that
// showed them and the marker lines under it.
struct ColumnCut {
  std::size_t start;
  std::size_t width;
};

// A rendered line without the characters shown in `cuts`, colour codes kept.
std::string cut_columns(std::string_view line, const std::vector<ColumnCut>& cuts) {
  std::string out;
  out.reserve(line.size());
  std::size_t column = 0;
  while (!line.empty()) {
    if (const std::size_t code = control_sequence_length(line)) {
      out.append(line.substr(0, code));
      line.remove_prefix(code);
      continue;
    }
    const auto c = decode_utf8_char(line);
    const bool cut = std::any_of(cuts.begin(), cuts.end(),
                                 [&](const ColumnCut& k) { return column >= k.start && column < k.start + k.width; });
    if (!cut) out.append(line.substr(0, c.length));
    column += display_width(c.code_point);
    line.remove_prefix(c.length);
  }
  return out;
}

// Where the texts inserted on script line `line` stand on a rendered source line, in screen
// columns, as far as they are shown there in order: a text that rustc cut short where it ends a
// long line with "..." counts as far as it is shown.
std::vector<ColumnCut> inserted_text_columns(std::string_view rendered_line, std::uint32_t line,
                                             const DiagnosticContext& context) {
  std::string shown;  // the line without colour codes
  for (std::string_view rest = rendered_line; !rest.empty();) {
    if (const std::size_t code = control_sequence_length(rest)) {
      rest.remove_prefix(code);
      continue;
    }
    shown.push_back(rest.front());
    rest.remove_prefix(1);
  }
  std::vector<ColumnCut> cuts;
  std::size_t from = shown.find('|');
  if (from == std::string::npos) return {};
  const auto width_of = [](std::string_view text) {
    std::size_t width = 0;
    while (!text.empty()) {
      const auto c = decode_utf8_char(text);
      width += display_width(c.code_point);
      text.remove_prefix(c.length);
    }
    return width;
  };
  std::string_view body = shown;
  while (body.ends_with('\n') || body.ends_with('\r')) body.remove_suffix(1);
  const bool cut_short = body.ends_with("...");
  if (cut_short) body.remove_suffix(3);
  for (const InsertedText& t : context.inserted_texts) {
    if (t.line != line) continue;
    std::size_t at = body.find(t.text, from);
    std::size_t length = t.text.size();
    if (at == std::string::npos && cut_short) {
      // The rest of the line may be the text's start.
      for (at = from; at < body.size() && !std::string_view(t.text).starts_with(body.substr(at)); ++at) {
      }
      length = body.size() - at;
    }
    if (at == std::string::npos || length == 0) break;
    cuts.push_back(ColumnCut{width_of(body.substr(0, at)), width_of(body.substr(at, length))});
    from = at + length;
  }
  return cuts;
}

// A marker line under a source line: blanks, then the bar, with no line number.
bool is_marker_line(std::string_view line) {
  for (std::string_view rest = line; !rest.empty();) {
    if (const std::size_t code = control_sequence_length(rest)) {
      rest.remove_prefix(code);
      continue;
    }
    if (rest.front() == '|') return true;
    if (rest.front() != ' ') return false;
    rest.remove_prefix(1);
  }
  return false;
}

}  // namespace

std::string rewrite_rendered_diagnostic(std::string_view rendered, const DiagnosticContext& context) {
  const auto script_line = [&](std::uint32_t bin_line) { return script_line_of(bin_line, context.script_lines); };
  const auto place = [&](std::uint32_t bin_line, std::uint32_t column) -> std::optional<ScriptPlace> {
    if (bin_line == 1) return leading_attribute_place(context.leading_attributes, column, false);
    const auto line = script_line_of(bin_line, context.script_lines);
    if (!line || !has_inserted_text(context.inserted_texts, *line)) return std::nullopt;
    return ScriptPlace{*line, script_column(context.inserted_texts, *line, column, false)};
  };
  const LineReferences locations{location_pattern(), context.bin_name,         context.display_name,
                                 script_line,        GeneratedColumn::Dropped, place};
  std::string out;
  out.reserve(rendered.size());
  // Whether the lines since the last location line belong to the script; it carries across lines.
  bool inside_script = false;
  std::optional<std::uint32_t> line1;  // the attribute line that the bin source's line 1 shows
  std::vector<ColumnCut> cuts;         // what the last source line shown lost of the wrapper's texts
  std::size_t pos = 0;
  while (pos < rendered.size()) {
    const std::size_t feed = rendered.find('\n', pos);
    const std::size_t end = feed == std::string_view::npos ? rendered.size() : feed + 1;
    const std::string_view piece = rendered.substr(pos, end - pos);
    pos = end;

    if (piece.find("--> ") != std::string_view::npos || piece.find("::: ") != std::string_view::npos) {
      inside_script = first_location_is_script(piece, context);
      line1 = first_location_attribute_line(piece, context);
    }
    std::string line = rewrite_line_references(piece, locations);
    if (inside_script) {
      detail::Groups<4> g;
      if (detail::first_match(line, gutter_pattern(), g, re2::RE2::ANCHOR_START)) {
        const auto bin_line = read_u32(detail::view(g[2]));
        const auto shown_line = bin_line ? script_line_of(*bin_line, context.script_lines) : std::nullopt;
        cuts = shown_line && has_inserted_text(context.inserted_texts, *shown_line)
                   ? inserted_text_columns(line, *shown_line, context)
                   : std::vector<ColumnCut>{};
        line = renumber_gutter(std::move(line), context, line1);
        if (!cuts.empty()) line = cut_columns(line, cuts);
      } else if (!cuts.empty() && is_marker_line(line)) {
        line = cut_columns(line, cuts);
      } else {
        cuts.clear();
      }
    } else {
      cuts.clear();
    }
    out += line;
  }
  return out;
}

}  // namespace zephrin::core
