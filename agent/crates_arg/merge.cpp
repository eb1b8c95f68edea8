#include "agent/crates_arg/merge.h"

#include <limits>

#include "agent/crates_arg/requested_crates.h"
#include "agent/crates_arg/toml_inline.h"
#include "core/script/header.h"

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

}  // namespace

MergedScript unmerged_script(std::string code) {
  const auto header = core::parse_script_header(code);
  const std::uint32_t lines = header ? saturated(header->header_lines.size()) : 0;
  return MergedScript{std::move(code), lines, lines};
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
    text += render_toml_key(name.str());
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
  constexpr std::string_view kFile = "script.rs:";
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t search = 0;
  while (true) {
    const std::size_t at = text.find(kFile, search);
    if (at == std::string_view::npos) break;
    std::size_t end = at + kFile.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const std::size_t digits_start = at + kFile.size();
    if (end == digits_start) {
      search = at + 1;
      continue;
    }
    std::uint64_t n = 0;
    for (std::size_t i = digits_start; i < end && n <= kMaxLine; ++i) n = n * 10 + static_cast<unsigned>(text[i] - '0');
    const std::uint32_t line = n > kMaxLine ? 0 : static_cast<std::uint32_t>(n);
    out.append(text.substr(copied, digits_start - copied));
    out += std::to_string(line_in_submitted(line, header_lines, original_header_lines));
    copied = search = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace zephrin::agent
