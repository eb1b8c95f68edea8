#include "core/script/header.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/white_space.h"
#include "core/toml/toml_read.h"

namespace zephrin::core {
namespace {

std::string_view trim(std::string_view s) { return trim_unicode_white_space(s); }

std::string_view trim_start(std::string_view s) {
  const std::string_view trimmed = trim(s);
  // An all-white text trims to nothing from either side.
  if (trimmed.empty()) return {};
  return s.substr(static_cast<std::size_t>(trimmed.data() - s.data()));
}

bool is_utf8_lead(unsigned char b) { return (b & 0xC0) != 0x80; }

// How many line feeds of `toml_text` lie before the reader's (line, column) position. toml++
// counts columns in code points and places an end-of-file error one column past the last line
// feed's column, which is the byte after it.
std::size_t line_feeds_before(std::string_view toml_text, const toml::source_position& at) {
  std::size_t line_start = 0;
  std::size_t feeds = 0;
  while (feeds + 1 < at.line) {
    const std::size_t nl = toml_text.find('\n', line_start);
    if (nl == std::string_view::npos) return feeds;
    line_start = nl + 1;
    ++feeds;
  }
  const std::size_t nl = toml_text.find('\n', line_start);
  if (nl == std::string_view::npos) return feeds;
  const std::string_view line = toml_text.substr(line_start, nl - line_start);
  const auto code_points = static_cast<std::size_t>(
      std::count_if(line.begin(), line.end(), [](char c) { return is_utf8_lead(static_cast<unsigned char>(c)); }));
  return at.column > code_points + 1 ? feeds + 1 : feeds;
}

// Arrays and inline tables nest this deep at most. The TOML reader recurses once per level (about
// a kilobyte of stack each, up to its own limit of 256); a dependency table needs three or four.
constexpr int kMaxNesting = 32;

// Whether a backslash in a skipped span escapes the character after it (basic strings).
enum class Escapes { Yes, No };
// Whether a line feed ends a skipped span before its closing text (comments, one-line strings).
enum class EndsAtLineFeed { Yes, No };

// The index of the TOML line on which arrays and inline tables first nest deeper than
// kMaxNesting, found by a scan that skips strings and comments.
std::optional<std::size_t> too_deep_line(std::string_view toml_text) {
  std::size_t line = 0;
  int depth = 0;
  std::size_t i = 0;
  const auto skip_to = [&](std::string_view end, Escapes escapes, EndsAtLineFeed ends_at_line_feed) {
    while (i < toml_text.size()) {
      if (toml_text[i] == '\n') {
        if (ends_at_line_feed == EndsAtLineFeed::Yes) return;
        ++line;
      } else if (escapes == Escapes::Yes && toml_text[i] == '\\') {
        ++i;
        if (i < toml_text.size() && toml_text[i] == '\n') ++line;
      } else if (toml_text.substr(i).starts_with(end)) {
        i += end.size();
        // A multi-line string may end with up to two quotes of its own before the delimiter.
        for (int extra = 0; end.size() == 3 && extra < 2 && i < toml_text.size() && toml_text[i] == end[0]; ++extra)
          ++i;
        return;
      }
      ++i;
    }
  };
  while (i < toml_text.size()) {
    const std::string_view rest = toml_text.substr(i);
    const char c = toml_text[i];
    const Escapes escapes = c == '"' ? Escapes::Yes : Escapes::No;
    if (rest.starts_with("\"\"\"") || rest.starts_with("'''")) {
      i += 3;
      skip_to(rest.substr(0, 3), escapes, EndsAtLineFeed::No);
    } else if (c == '"' || c == '\'') {
      ++i;
      skip_to(rest.substr(0, 1), escapes, EndsAtLineFeed::Yes);
    } else if (c == '#') {
      skip_to("\n", Escapes::No, EndsAtLineFeed::Yes);
    } else {
      if (c == '\n') ++line;
      if (c == '[' || c == '{') {
        if (++depth > kMaxNesting) return line;
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      }
      ++i;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string HeaderError::text() const { return fmt::format("line {}: {}", line, message); }

std::expected<ScriptHeader, HeaderError> parse_script_header(std::string_view text) {
  ScriptHeader header;
  std::string toml_text;
  std::vector<std::uint32_t> block_lines;  // script line of each line of toml_text
  bool in_block = false;
  std::uint32_t opening_line = 0;
  bool in_dependencies = false;

  std::size_t pos = 0;
  for (std::size_t index = 0;; ++index) {
    const std::size_t nl = text.find('\n', pos);
    const bool has_lf = nl != std::string_view::npos;
    std::string_view line = text.substr(pos, (has_lf ? nl : text.size()) - pos);
    if (has_lf && line.ends_with('\r')) line.remove_suffix(1);
    const std::uint32_t number = script_line_number(index);
    const std::string_view start = trim_start(line);

    bool header_line = false;
    if (index == 0 && start.size() >= 2 && start.starts_with("#!") && !start.starts_with("#![")) {
      header.header_lines.push_back(number);  // shebang
      header_line = true;
    } else if (index == 0 && start.size() < 2) {
      break;
    } else if (start.starts_with("//!")) {
      header.header_lines.push_back(number);
      header_line = true;
      std::string_view content = start.substr(3);
      if (content.starts_with(' ')) content.remove_prefix(1);
      const std::string_view trimmed = trim(content);
      if (!in_block) {
        if (trimmed.starts_with("```")) {
          std::string_view rest = trimmed;
          while (rest.starts_with('`')) rest.remove_prefix(1);
          if (trim(rest) == "cargo") {
            in_block = true;
            opening_line = number;
          }
        }
      } else if (trimmed.starts_with("```")) {
        in_block = false;
      } else {
        toml_text += content;
        toml_text += '\n';
        block_lines.push_back(number);
        if (trimmed.starts_with('[')) {
          in_dependencies = trimmed == "[dependencies]";
          if (in_dependencies) header.dependency_lines = std::pair{number, number};
        } else if (in_dependencies) {
          header.dependency_lines->second = number;
        }
      }
    }
    if (!header_line || !has_lf) break;
    pos = nl + 1;
  }

  if (in_block) return std::unexpected(HeaderError{"the ```cargo block in the header is not closed", opening_line});
  if (trim(toml_text).empty()) return header;

  if (const std::optional<std::size_t> k = too_deep_line(toml_text)) {
    const std::uint32_t line = *k < block_lines.size() ? block_lines[*k] : opening_line;
    return std::unexpected(HeaderError{
        fmt::format("cargo header: arrays and inline tables nest deeper than {} levels", kMaxNesting), line});
  }
  auto parsed = read_toml(toml_text);
  if (!parsed) {
    std::uint32_t line = opening_line;
    if (parsed.error().where) {
      const std::size_t k = line_feeds_before(toml_text, *parsed.error().where);
      if (k < block_lines.size()) line = block_lines[k];
    }
    return std::unexpected(HeaderError{"cargo header: " + parsed.error().message, line});
  }
  if (const toml::table* deps = parsed->get_as<toml::table>("dependencies")) header.dependencies = *deps;
  return header;
}

std::vector<ScriptLine> split_lines(std::string_view text, const std::vector<std::uint32_t>& header_lines) {
  std::vector<ScriptLine> lines;
  if (header_lines.empty()) return lines;
  std::vector<std::uint32_t> wanted = header_lines;
  std::sort(wanted.begin(), wanted.end());
  const std::uint32_t last_wanted = wanted.back();
  std::size_t pos = 0;
  for (std::size_t index = 0;; ++index) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::uint32_t number = script_line_number(index);
    if (std::binary_search(wanted.begin(), wanted.end(), number))
      lines.push_back(ScriptLine{number, std::string(text.substr(pos, end - pos))});
    if (nl == std::string_view::npos || number >= last_wanted) break;
    pos = nl + 1;
  }
  return lines;
}

}  // namespace zephrin::core
