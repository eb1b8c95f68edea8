#include "core/text/white_space.h"

#include <algorithm>

#include "core/text/utf8.h"

namespace zephrin::core {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_unicode_white_space(std::string_view text) {
  while (!text.empty()) {
    const Utf8Char d = decode_utf8_char(text);
    if (!d.valid || !is_white_space(d.code_point)) break;
    text.remove_prefix(d.length);
  }
  return trim_end_unicode_white_space(text);
}

std::string_view trim_end_unicode_white_space(std::string_view text) {
  while (auto d = decode_last_utf8_char(text)) {
    if (!is_white_space(d->code_point)) break;
    text.remove_suffix(d->length);
  }
  return text;
}

std::string_view trim_ascii(std::string_view text, std::string_view set) {
  return trim_end_ascii(trim_start_ascii(text, set), set);
}

std::string_view trim_start_ascii(std::string_view text, std::string_view set) {
  return text.substr(std::min(text.find_first_not_of(set), text.size()));
}

std::string_view trim_end_ascii(std::string_view text, std::string_view set) {
  const std::size_t last = text.find_last_not_of(set);
  return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

}  // namespace zephrin::core
