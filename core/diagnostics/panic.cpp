#include "core/diagnostics/panic.h"

#include "core/diagnostics/line_map.h"
#include "core/diagnostics/line_references.h"
#include "core/diagnostics/patterns.h"
#include "core/diagnostics/re2_match.h"
#include "core/text/text_start.h"
#include "core/text/white_space.h"

namespace zephrin::core {
namespace {

// Whether `text` names the script's location as the rewrite writes it: `display_name` and a colon,
// where no longer file name ends in it ("my_demo.rs:3" does not name "demo.rs").
bool names_script(std::string_view text, std::string_view display_name) {
  if (display_name.empty()) return false;
  for (std::size_t at = text.find(display_name); at != std::string_view::npos; at = text.find(display_name, at + 1)) {
    const std::size_t end = at + display_name.size();
    if (end >= text.size() || text[end] != ':') continue;
    if (at == 0) return true;
    const unsigned char before = static_cast<unsigned char>(text[at - 1]);
    const bool in_a_name = before >= 0x80 || (before >= '0' && before <= '9') ||
                           ((before | 0x20) >= 'a' && (before | 0x20) <= 'z') || before == '_' || before == '-' ||
                           before == '.' || before == '/' || before == '\\';
    if (!in_a_name) return true;
  }
  return false;
}

std::optional<ScriptPanic> first_panic(std::string_view text, std::string_view display_name) {
  detail::Groups<3> g;
  if (!detail::first_match(text, panic_pattern(), g)) return std::nullopt;
  std::string_view message = text.substr(static_cast<std::size_t>(g[0].data() - text.data()) + g[0].size());
  message = message.substr(0, message.find('\n'));
  // Only a panic located in the script counts; std, dependencies and generated code do not.
  if (!names_script(detail::view(g[0]), display_name) && !names_script(message, display_name)) return std::nullopt;
  auto line = read_u32(detail::view(g[1]));
  auto col = read_u32(detail::view(g[2]));
  if (!line || !col) return std::nullopt;
  return ScriptPanic{*line, *col, text_start(trim_end_unicode_white_space(message), kMaxPanicMessageBytes)};
}

// `text` without `folder` and its separator where they stand in front of the bin source's path: the
// folder is taken as it is, blanks and all, where the location pattern's prefix stops at a blank.
std::string without_crate_folder(std::string_view text, std::string_view folder, std::string_view bin_name) {
  std::string out;
  if (folder.empty()) return std::string(text);
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
  const std::string source = "src/bin/" + std::string(bin_name) + ".rs:";
  std::size_t pos = 0;
  for (std::size_t at = text.find(folder); at != std::string_view::npos; at = text.find(folder, at + 1)) {
    const std::size_t rest = at + folder.size();
    if (rest >= text.size() || (text[rest] != '/' && text[rest] != '\\')) continue;
    if (text.substr(rest + 1, source.size()) != source) continue;
    out.append(text.substr(pos, at - pos));
    pos = rest + 1;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

bool is_panic_header(std::string_view line) {
  detail::Groups<1> whole;
  return detail::first_match(line, panic_pattern(), whole);
}

PanicMapping find_script_panic(std::string_view text, std::string_view bin_name, std::uint32_t script_lines,
                               std::string_view display_name, std::string_view crate_folder) {
  const auto script_line = [&](std::uint32_t bin_line) { return script_line_of(bin_line, script_lines); };
  PanicMapping result;
  result.text = rewrite_line_references(without_crate_folder(text, crate_folder, bin_name),
                                        LineReferences{panic_location_pattern(), bin_name, display_name, script_line});
  result.panic = first_panic(result.text, display_name);
  return result;
}

}  // namespace zephrin::core
