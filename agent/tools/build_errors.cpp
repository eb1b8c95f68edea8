#include "agent/tools/build_errors.h"

#include <re2/re2.h>

#include "agent/crates_arg/merge.h"
#include "agent/output/shape_output.h"
#include "core/ansi/ansi.h"
#include "core/diagnostics/line_references.h"
#include "core/text/white_space.h"

namespace zephrin::agent {

namespace {

constexpr std::uint64_t kMaxChars = 12000;

/// The exported file's line as a line of the code the agent sent.
std::uint32_t script_line_of_main_rs(std::uint32_t n, std::uint32_t h, std::uint32_t o) {
  return line_in_submitted(n > 2 ? n - 2 : 1, h, o);
}

/// "src/main.rs:" (or "src\main.rs:") with a line's digits; more than ten digits are past any line,
/// leading zeros or not.
const re2::RE2& main_rs_reference() {
  static const re2::RE2 pattern(R"(src[/\\]main\.rs:(?:[0-9]{11,}|(?P<line>[0-9]{1,10})))");
  return pattern;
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
  const std::string out =
      core::rewrite_line_references(plain, core::LineReferences{main_rs_reference(), {}, "script.rs", renumber});
  std::string trimmed(core::trim_unicode_white_space(out));
  const CharPrefix prefix = take_chars(trimmed, kMaxChars);
  if (!prefix.cut) return trimmed;
  return std::string(prefix.prefix) + "\n... (cut)";
}

}  // namespace zephrin::agent
