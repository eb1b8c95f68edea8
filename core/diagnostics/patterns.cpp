#include "core/diagnostics/patterns.h"

#include <string>
#include <string_view>

namespace zephrin::core {
namespace {

// The members of Unicode's White_Space set, as the inside of a character class.
constexpr std::string_view kWhiteSpace =
    R"(\t\n\v\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";

re2::RE2::Options options() {
  re2::RE2::Options o;
  o.set_log_errors(false);
  return o;
}

// `pattern` with \d as \p{Nd} and \s as the White_Space class, inside and outside brackets; every
// other escape is kept as written.
std::string unicode_classes_for_re2(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() * 2);
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      char e = pattern[++i];
      if (e == 'd') {
        out += R"(\p{Nd})";
      } else if (e == 's') {
        if (!in_class) out += '[';
        out += kWhiteSpace;
        if (!in_class) out += ']';
      } else {
        out += c;
        out += e;
      }
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      // A ']' right after the opening (or after '^') is a member, not the end.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    if (in_class && c == ']') in_class = false;
    out += c;
  }
  return out;
}

}  // namespace

const re2::RE2& location_pattern() {
  static const re2::RE2 re(
      unicode_classes_for_re2(
          R"((?P<lead>(?:[A-Za-z]:)?[^\s:]*?)src[\\/]bin[\\/](?P<file>s_[a-z0-9_]+)\.rs:(?P<line>\d+):(?P<column>\d+))"),
      options());
  return re;
}

const re2::RE2& gutter_pattern() {
  static const re2::RE2 re(
      unicode_classes_for_re2(
          R"(^((?:\x1b\[[0-9;]*m)*\s*(?:\x1b\[[0-9;]*m)*)(\d+)((?:\x1b\[[0-9;]*m)*\s+(?:\x1b\[[0-9;]*m)*(?:\||[-+] )))"),
      options());
  return re;
}

const re2::RE2& package_pattern() {
  static const re2::RE2 re(R"((?:package|crate) (?:named )?`([^`]+)`)", options());
  return re;
}

const re2::RE2& panic_location_pattern() {
  static const re2::RE2 re(
      unicode_classes_for_re2(R"((?:[A-Za-z]:[^\s:]*[\\/]|/(?:[^\s:]*/)?|\.[\\/])?)"
                              R"(src[\\/]bin[\\/](?P<file>s_[a-z0-9_]+)\.rs:(?P<line>\d+)(?::(?P<column>\d+))?)"),
      options());
  return re;
}

const re2::RE2& panic_pattern() {
  static const re2::RE2 re(unicode_classes_for_re2(R"(panicked at [^\n]*?:(\d+):(\d+):\n)"), options());
  return re;
}

}  // namespace zephrin::core
