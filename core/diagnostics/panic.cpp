#include "core/diagnostics/panic.h"

#include <optional>
#include <utility>

#include "core/diagnostics/line_map.h"
#include "core/diagnostics/line_references.h"
#include "core/diagnostics/patterns.h"
#include "core/diagnostics/re2_match.h"
#include "core/text/text_start.h"
#include "core/text/white_space.h"

namespace zephrin::core {
namespace {

// Whether the byte before a name can be part of a longer file name ending in it.
bool continues_a_name(unsigned char before) {
  return before >= 0x80 || (before >= '0' && before <= '9') || ((before | 0x20) >= 'a' && (before | 0x20) <= 'z') ||
         before == '_' || before == '-' || before == '.' || before == '/' || before == '\\';
}

// The line and column of the first place in `text` that names the script as the rewrite writes it,
// "{display_name}:{line}:{col}", where no longer file name ends in the name ("my_demo.rs:3:1" does
// not name "demo.rs").
std::optional<std::pair<std::uint32_t, std::uint32_t>> script_place_in(std::string_view text,
                                                                       std::string_view display_name) {
  if (display_name.empty()) return std::nullopt;
  for (std::size_t at = text.find(display_name); at != std::string_view::npos; at = text.find(display_name, at + 1)) {
    if (at > 0 && continues_a_name(static_cast<unsigned char>(text[at - 1]))) continue;
    std::string_view rest = text.substr(at + display_name.size());
    const auto number = [&rest]() -> std::optional<std::uint32_t> {
      if (!rest.starts_with(':')) return std::nullopt;
      rest.remove_prefix(1);
      std::size_t digits = 0;
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
      auto value = read_u32(rest.substr(0, digits));
      rest.remove_prefix(digits);
      return value;
    };
    const auto line = number();
    const auto col = line ? number() : std::nullopt;
    if (line && col) return std::pair(*line, *col);
  }
  return std::nullopt;
}

std::optional<ScriptPanic> first_panic(std::string_view text, std::string_view display_name) {
  detail::Groups<3> g;
  if (!detail::first_match(text, panic_pattern(), g)) return std::nullopt;
  std::string_view message = text.substr(static_cast<std::size_t>(g[0].data() - text.data()) + g[0].size());
  message = message.substr(0, message.find('\n'));
  std::string shown = text_start(trim_end_unicode_white_space(message), kMaxPanicMessageBytes);
  // Only a panic located in the script counts; std, dependencies and generated code do not. The
  // location is the script's when the rewrite made it the script's name; a panic located elsewhere
  // whose message names a place of the script is at that place.
  constexpr std::string_view kAt = "panicked at ";
  const std::string_view header = detail::view(g[0]);
  const std::size_t location_end = static_cast<std::size_t>(g[1].data() - g[0].data()) - 1;
  if (header.starts_with(kAt) && header.substr(kAt.size(), location_end - kAt.size()) == display_name) {
    auto line = read_u32(detail::view(g[1]));
    auto col = read_u32(detail::view(g[2]));
    if (!line || !col) return std::nullopt;
    return ScriptPanic{*line, *col, std::move(shown)};
  }
  if (auto place = script_place_in(message, display_name))
    return ScriptPanic{place->first, place->second, std::move(shown)};
  return std::nullopt;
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
  // Text that only looks like a rewritten location (a script can print one) may name no line of it.
  if (result.panic && (result.panic->line < 1 || result.panic->line > script_lines)) result.panic.reset();
  return result;
}

}  // namespace zephrin::core
