#include "core/diagnostics/panic.h"

#include "core/diagnostics/line_map.h"
#include "core/diagnostics/patterns.h"
#include "core/diagnostics/re2_match.h"
#include "core/text/white_space.h"

namespace zephrin::core {
namespace {

std::string rewrite_locations(std::string_view text, std::string_view bin_name, std::uint32_t script_lines,
                              std::string_view display_name) {
  std::string out;
  out.reserve(text.size());
  detail::replace_matches<4>(text, panic_location_pattern(), out, [&](const detail::Groups<4>& g, std::string& o) {
    if (detail::view(g[1]) != bin_name) {
      o.append(detail::view(g[0]));
      return;
    }
    o.append(display_name);
    o.push_back(':');
    auto bin_line = read_u32(detail::view(g[2]));
    auto line = bin_line ? script_line_of(*bin_line, script_lines) : std::nullopt;
    o.append(line ? std::to_string(*line) : std::string("(generated code)"));
    if (detail::took_part(g[3])) {
      o.push_back(':');
      o.append(detail::view(g[3]));
    }
  });
  return out;
}

std::optional<ScriptPanic> first_panic(std::string_view text, std::string_view display_name) {
  detail::Groups<4> g;
  if (!detail::first_match(text, panic_pattern(), g)) return std::nullopt;
  // Only a panic located in the script counts; std, dependencies and generated code do not.
  if (detail::view(g[0]).find(display_name) == std::string_view::npos) return std::nullopt;
  auto line = read_u32(detail::view(g[1]));
  auto col = read_u32(detail::view(g[2]));
  if (!line || !col) return std::nullopt;
  return ScriptPanic{*line, *col, std::string(text::trim_end_unicode_white_space(detail::view(g[3])))};
}

}  // namespace

PanicMapping find_script_panic(std::string_view text, std::string_view bin_name, std::uint32_t script_lines,
                               std::string_view display_name) {
  PanicMapping result;
  result.text = rewrite_locations(text, bin_name, script_lines, display_name);
  result.panic = first_panic(result.text, display_name);
  return result;
}

}  // namespace zephrin::core
