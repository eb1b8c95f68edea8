#include "core/text/lower_case.h"

#include "core/platform/letter_case.h"
#include "core/text/utf8.h"

namespace zephrin::core {
namespace {

char32_t lower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  return platform::lower_case_of(c);
}

}  // namespace

std::string to_lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Char ch = decode_utf8_char(text);
    if (!ch.valid) {
      out.append(text.substr(0, ch.length));
    } else if (ch.code_point == 0x130) {  // LATIN CAPITAL LETTER I WITH DOT ABOVE
      out += "i\xCC\x87";
    } else {
      append_utf8(out, lower(ch.code_point));
    }
    text.remove_prefix(ch.length);
  }
  return out;
}

}  // namespace zephrin::core
