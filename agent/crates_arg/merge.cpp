#include "agent/crates_arg/merge.h"

#include <re2/re2.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "agent/crates_arg/requested_crates.h"
#include "core/diagnostics/line_references.h"
#include "core/script/header.h"
#include "core/toml/toml_writer.h"

namespace zephrin::agent {
namespace {

constexpr std::uint32_t kMaxLine = std::numeric_limits<std::uint32_t>::max();

std::uint32_t saturated(std::size_t n) { return n > kMaxLine ? kMaxLine : static_cast<std::uint32_t>(n); }

// What is left of `code` after its first `lines` lines (each up to and including its line feed).
std::string_view after_lines(std::string_view code, std::uint32_t lines) {
  std::size_t pos = 0;
  for (std::uint32_t i = 0; i < lines; ++i) {
    const std::size_t nl = code.find('\n', pos);
    if (nl == std::string_view::npos) return {};
    pos = nl + 1;
  }
  return code.substr(pos);
}

/// "script.rs:" with a line's digits, wherever it stands.
const re2::RE2& script_reference() {
  static const re2::RE2 pattern(R"(script\.rs:(?P<line>[0-9]+))");
  return pattern;
}

/// A line of a rendered message that starts a new one: excerpts after it have a gutter of their own.
bool opens_compiler_message(std::string_view line) { return line.starts_with("error") || line.starts_with("warning"); }

/// Digits of `n` in decimal.
std::size_t decimal_width(std::uint32_t n) { return std::to_string(n).size(); }

/// One gutter of a message: its width as drawn and as it will be drawn, and whether a number moved.
struct ExcerptGutter {
  std::size_t width = 0;
  std::size_t new_width = 0;
  bool moved = false;
};

/// The gutter part of `line` for a gutter of `width`: the line's number (0 digits allowed) when the
/// line belongs to an excerpt, none otherwise.
std::optional<std::string_view> gutter_digits(std::string_view line, std::size_t width) {
  if (line.size() < width + 2 || line[width] != ' ') return std::nullopt;
  // rustc writes the number at the gutter's left edge.
  const std::string_view prefix = line.substr(0, width);
  const std::string_view digits = prefix.substr(0, std::min(prefix.find(' '), width));
  const bool numeric = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!numeric || prefix.find_first_not_of(' ', digits.size()) != std::string_view::npos) return std::nullopt;
  const char mark = line[width + 1];
  // Numbered lines are code or a suggested change; others are the gutter's rule or a note.
  const bool fits =
      digits.empty() ? (mark == '|' || mark == '=') : (mark == '|' || mark == '+' || mark == '-' || mark == '~');
  if (!fits) return std::nullopt;
  return digits;
}

}  // namespace

MergedScript unmerged_script(std::string code) {
  const auto header = core::parse_script_header(code);
  const std::uint32_t lines = header ? saturated(header->header_lines.size()) : 0;
  return MergedScript{std::move(code), lines, lines};
}

// The header-line layout writes every value that toml++ holds (bytes that are not UTF-8 as U+FFFD);
// only a node of no type has no text.
std::string render_toml_inline(const toml::node& value) {
  return core::toml_inline_value(value, core::TomlLayout::HeaderLine).value_or("");
}

std::expected<MergedScript, ToolError> merge_crates_into_header(std::string code,
                                                                const std::optional<CratesArg>& crates) {
  if (!crates) return unmerged_script(std::move(code));
  auto requested = requested_crates(*crates);
  if (!requested) return std::unexpected(std::move(requested.error()));
  if (requested->empty()) return unmerged_script(std::move(code));

  auto header = core::parse_script_header(code);
  if (!header) return std::unexpected(ToolError::failed("script header: " + header.error().text()));
  const std::uint32_t original_lines = saturated(header->header_lines.size());

  toml::table merged = std::move(header->dependencies);
  for (const auto& [name, value] : *requested)
    value.visit([&](const auto& node) { merged.insert_or_assign(name, node); });

  std::string text = "//! ```cargo\n//! [dependencies]\n";
  for (const auto& [name, value] : merged) {
    text += "//! ";
    // The header-line layout writes every key that toml++ holds (bytes that are not UTF-8 as U+FFFD).
    text += core::toml_key(name.str(), core::TomlLayout::HeaderLine).value_or("");
    text += " = ";
    text += render_toml_inline(value);
    text += '\n';
  }
  text += "//! ```\n";
  std::size_t feeds = 0;
  for (const char c : text) feeds += c == '\n';

  text += after_lines(code, original_lines);
  return MergedScript{std::move(text), saturated(feeds), original_lines};
}

std::uint32_t line_in_submitted(std::uint32_t line, std::uint32_t header_lines, std::uint32_t original_header_lines) {
  if (header_lines == original_header_lines) return line;
  if (line <= header_lines) return 1;
  const std::uint64_t moved = std::uint64_t{line} - header_lines + original_header_lines;
  return moved > kMaxLine ? kMaxLine : static_cast<std::uint32_t>(moved);
}

std::string shift_line_references(std::uint32_t header_lines, std::uint32_t original_header_lines,
                                  std::string_view text) {
  if (header_lines == original_header_lines) return std::string(text);
  const auto back = [&](std::uint32_t line) { return line_in_submitted(line, header_lines, original_header_lines); };
  return core::rewrite_line_references(text, core::LineReferences{script_reference(), {}, "script.rs", back});
}

std::string move_excerpt_lines(std::string_view rendered, const std::function<bool(std::string_view)>& is_ours,
                               const std::function<std::uint32_t(std::uint32_t)>& renumber) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = rendered.find('\n', start);
    lines.push_back(rendered.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<ExcerptGutter> gutters;
  std::vector<std::size_t> gutter_of(lines.size(), kNone);
  std::vector<std::optional<std::uint32_t>> number_of(lines.size());
  std::size_t current = kNone;
  bool ours = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (opens_compiler_message(line)) {
      current = kNone;
      continue;
    }
    const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
    const std::string_view rest = line.substr(indent);
    if (rest.starts_with("--> ") || rest.starts_with("::: ")) {
      if (current == kNone || gutters[current].width != indent) {
        gutters.push_back(ExcerptGutter{indent, 0, false});
        current = gutters.size() - 1;
      }
      ours = is_ours(rest.substr(4));
      gutter_of[i] = current;
      continue;
    }
    if (current == kNone) continue;
    const auto digits = gutter_digits(line, gutters[current].width);
    if (!digits) continue;
    gutter_of[i] = current;
    if (digits->empty()) continue;
    std::uint64_t n = 0;
    for (const char c : *digits) n = std::min<std::uint64_t>(n * 10 + static_cast<unsigned>(c - '0'), kMaxLine + 1ull);
    const std::uint32_t was = n > kMaxLine ? 0 : static_cast<std::uint32_t>(n);
    const std::uint32_t now = ours ? renumber(was) : was;
    if (now != was || n > kMaxLine) gutters[current].moved = true;
    number_of[i] = now;
    gutters[current].new_width = std::max(gutters[current].new_width, decimal_width(now));
  }

  std::string out;
  out.reserve(rendered.size() + 16);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    const std::size_t g = gutter_of[i];
    if (g == kNone || !gutters[g].moved) {
      out.append(lines[i]);
      continue;
    }
    const std::string number = number_of[i] ? std::to_string(*number_of[i]) : std::string();
    out.append(number);
    out.append(gutters[g].new_width - number.size(), ' ');
    out.append(lines[i].substr(gutters[g].width));
  }
  return out;
}

std::string shift_excerpt_lines(std::uint32_t header_lines, std::uint32_t original_header_lines,
                                std::string_view rendered) {
  if (header_lines == original_header_lines) return std::string(rendered);
  const auto in_script = [](std::string_view location) { return re2::RE2::PartialMatch(location, script_reference()); };
  const auto back = [&](std::uint32_t line) { return line_in_submitted(line, header_lines, original_header_lines); };
  return move_excerpt_lines(rendered, in_script, back);
}

std::uint32_t cursor_line_in_merged(std::uint32_t line, const MergedScript& merged) {
  const std::int64_t submitted = merged.original_header_lines;
  const std::int64_t now = merged.header_lines;
  if (now != submitted && line > submitted) {
    const std::int64_t moved = std::int64_t{line} + now - submitted;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(moved, 1, std::numeric_limits<std::uint32_t>::max()));
  }
  return std::max<std::uint32_t>(line, 1);
}

}  // namespace zephrin::agent
