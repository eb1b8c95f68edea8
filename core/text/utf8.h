// Strict and lossy UTF-8: file names, environment values, pipes and script texts are plain bytes
// on Linux, so every place that needs text goes through these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zephrin::core {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

/// One character decoded from the front of a non-empty byte string.
struct Utf8Char {
  char32_t code_point;  ///< U+FFFD for an ill-formed sequence
  std::size_t length;   ///< bytes consumed; an ill-formed sequence consumes its maximal prefix
  bool valid;
};

/// Decodes one character from the front of `bytes` (which must not be empty), as lossy readers do:
/// an ill-formed sequence (overlong form, surrogate, past U+10FFFF, cut short) becomes one U+FFFD
/// covering its longest well-formed-looking prefix.
Utf8Char decode_utf8_char(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);

/// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// How many characters `bytes` holds, each invalid sequence counting as one.
std::size_t utf8_char_count(std::string_view bytes);

/// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace zephrin::core
