#include "agent/tools/build_errors.h"

#include <algorithm>
#include <limits>

#include "agent/crates_arg/merge.h"
#include "agent/output/shape_output.h"
#include "core/ansi/ansi.h"
#include "core/text/white_space.h"

namespace zephrin::agent {

namespace {

constexpr std::string_view kMainRs = "main.rs:";
constexpr std::uint64_t kMaxChars = 12000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// The exported file's line as a line of the code the agent sent.
std::uint32_t script_line_of_main_rs(std::uint32_t n, std::uint32_t h, std::uint32_t o) {
  return line_in_submitted(n > 2 ? n - 2 : 1, h, o);
}

/// The same for the digits of a reference; digits beyond 32 bits give 1.
std::uint32_t script_line(std::string_view digits, std::uint32_t h, std::uint32_t o) {
  std::uint64_t n = 0;
  bool fits = digits.size() <= 10;
  for (char c : digits) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  fits = fits && n <= std::numeric_limits<std::uint32_t>::max();
  return script_line_of_main_rs(fits ? static_cast<std::uint32_t>(n) : 0, h, o);
}

/// A location line's place in the exported main.rs.
bool names_main_rs(std::string_view location) {
  return location.find("src/main.rs:") != std::string_view::npos ||
         location.find("src\\main.rs:") != std::string_view::npos;
}

}  // namespace

std::string rewrite_main_rs_lines(std::string_view text, std::uint32_t header_lines,
                                  std::uint32_t original_header_lines) {
  const auto renumber = [&](std::uint32_t n) { return script_line_of_main_rs(n, header_lines, original_header_lines); };
  const std::string plain = move_excerpt_lines(core::strip_ansi(text), names_main_rs, renumber);
  std::string out;
  out.reserve(plain.size());
  std::size_t copied = 0;
  for (std::size_t at = plain.find(kMainRs); at != std::string::npos; at = plain.find(kMainRs, at + 1)) {
    // "src", one separator, "main.rs:", then digits.
    if (at < 4 || at - 4 < copied) continue;
    const char separator = plain[at - 1];
    if ((separator != '/' && separator != '\\') || plain.compare(at - 4, 3, "src") != 0) continue;
    std::size_t end = at + kMainRs.size();
    while (end < plain.size() && is_digit(plain[end])) ++end;
    if (end == at + kMainRs.size()) continue;
    const std::string_view digits(plain.data() + at + kMainRs.size(), end - at - kMainRs.size());
    out.append(plain, copied, at - 4 - copied);
    out += "script.rs:" + std::to_string(script_line(digits, header_lines, original_header_lines));
    copied = end;
    at = end - 1;
  }
  out.append(plain, copied);
  std::string trimmed(core::text::trim_unicode_white_space(out));
  const CharPrefix prefix = take_chars(trimmed, kMaxChars);
  if (!prefix.cut) return trimmed;
  return std::string(prefix.prefix) + "\n... (cut)";
}

}  // namespace zephrin::agent
