#include "core/diagnostics/rendered.h"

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

}  // namespace

std::string rewrite_rendered_diagnostic(std::string_view rendered, const DiagnosticContext& context) {
  const auto script_line = [&](std::uint32_t bin_line) { return script_line_of(bin_line, context.script_lines); };
  const auto place = [&](std::uint32_t bin_line, std::uint32_t column) -> std::optional<ScriptPlace> {
    if (bin_line != 1) return std::nullopt;
    return leading_attribute_place(context.leading_attributes, column, false);
  };
  const LineReferences locations{location_pattern(), context.bin_name,         context.display_name,
                                 script_line,        GeneratedColumn::Dropped, place};
  std::string out;
  out.reserve(rendered.size());
  // Whether the lines since the last location line belong to the script; it carries across lines.
  bool inside_script = false;
  std::optional<std::uint32_t> line1;  // the attribute line that the bin source's line 1 shows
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
    if (inside_script) line = renumber_gutter(std::move(line), context, line1);
    out += line;
  }
  return out;
}

}  // namespace zephrin::core
