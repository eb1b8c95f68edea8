#include "core/text/utf8.h"

#include <cstdint>
#include <cstring>

namespace zephrin::core {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

bool is_lead_byte(unsigned char b) { return b >= 0xC2 && b <= 0xF4; }

// Bytes of ASCII at the front of `bytes`, scanned a word at a time: ASCII runs are the common case.
std::size_t ascii_run(std::string_view bytes) {
  std::size_t n = 0;
  while (n + 8 <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + n, sizeof word);
    if ((word & 0x8080808080808080ull) != 0) break;
    n += 8;
  }
  while (n < bytes.size() && static_cast<unsigned char>(bytes[n]) < 0x80) ++n;
  return n;
}

}  // namespace

Utf8Char decode_utf8_char(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  char32_t c;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3, c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4, c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacementCharacter, 1, false};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= s.size()) return {kReplacementCharacter, i, false};
    const auto b = static_cast<unsigned char>(s[i]);
    const bool ok = i == 1 ? (b >= lo && b <= hi) : is_continuation(b);
    if (!ok) return {kReplacementCharacter, i, false};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, need, true};
}

std::size_t utf8_char_length(std::string_view bytes, IllFormedStep step) {
  const Utf8Char ch = decode_utf8_char(bytes);
  return ch.valid || step == IllFormedStep::MaximalPrefix ? ch.length : 1;
}

std::optional<Utf8Char> decode_last_utf8_char(std::string_view bytes) {
  // A character is at most four bytes: its lead is the last non-continuation byte among them.
  std::size_t start = bytes.size();
  for (int back = 0; back < 4 && start > 0; ++back) {
    --start;
    if (is_continuation(static_cast<unsigned char>(bytes[start]))) continue;
    const Utf8Char ch = decode_utf8_char(bytes.substr(start));
    if (ch.valid && ch.length == bytes.size() - start) return ch;
    return std::nullopt;
  }
  return std::nullopt;
}

std::size_t utf8_cut(std::string_view bytes, std::size_t limit) {
  if (bytes.size() <= limit) return bytes.size();
  std::size_t cut = limit;
  while (cut > 0 && is_continuation(static_cast<unsigned char>(bytes[cut]))) --cut;
  return cut;
}

std::size_t utf8_tail_start(std::string_view bytes, std::size_t limit) {
  if (bytes.size() <= limit) return 0;
  std::size_t start = bytes.size() - limit;
  while (start < bytes.size() && is_continuation(static_cast<unsigned char>(bytes[start]))) ++start;
  return start;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t ascii = ascii_run(bytes);
    bytes.remove_prefix(ascii);
    if (bytes.empty()) break;
    const auto ch = decode_utf8_char(bytes);
    if (!ch.valid) return false;
    bytes.remove_prefix(ch.length);
  }
  return true;
}

std::size_t append_utf8_lossy(std::string& out, std::string_view bytes, CutEnd cut_end) {
  while (!bytes.empty()) {
    const std::size_t ascii = ascii_run(bytes);
    if (ascii > 0) {
      out.append(bytes.substr(0, ascii));
      bytes.remove_prefix(ascii);
      continue;
    }
    const auto ch = decode_utf8_char(bytes);
    if (ch.valid) {
      out.append(bytes.substr(0, ch.length));
    } else if (cut_end == CutEnd::Hold && ch.length == bytes.size() &&
               is_lead_byte(static_cast<unsigned char>(bytes[0]))) {
      return bytes.size();  // cut short by the end, not by a bad byte
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    bytes.remove_prefix(ch.length);
  }
  return 0;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes, CutEnd::Replace);
  return out;
}

std::size_t utf8_char_count(std::string_view bytes) {
  std::size_t count = 0;
  while (!bytes.empty()) {
    bytes.remove_prefix(decode_utf8_char(bytes).length);
    ++count;
  }
  return count;
}

}  // namespace zephrin::core
