// Strict and lossy UTF-8: file names, environment values, pipes and script texts are plain bytes
// on Linux, so every place that needs text goes through these.
#pragma once

#include <cstddef>
#include <optional>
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

/// How a reader steps over an ill-formed sequence.
enum class IllFormedStep {
  MaximalPrefix,  ///< as one U+FFFD covering its longest well-formed-looking prefix (lossy decoding)
  OneByte,        ///< one byte at a time, so that no byte after a bad one is hidden
};

/// Bytes taken by the character at the front of `bytes` (which must not be empty).
std::size_t utf8_char_length(std::string_view bytes, IllFormedStep step);

/// The well-formed character that ends exactly at the end of `bytes`; nullopt when the bytes there
/// do not end one (or `bytes` is empty).
std::optional<Utf8Char> decode_last_utf8_char(std::string_view bytes);

/// Where `bytes` cut to at most `limit` bytes ends without splitting a character: `bytes.size()`
/// when it fits, else the last offset at or before `limit` that is not a continuation byte.
std::size_t utf8_cut(std::string_view bytes, std::size_t limit);

/// Where the end of `bytes` kept to at most `limit` bytes begins without splitting a character: 0
/// when it fits, else the first offset at or after `bytes.size() - limit` that is not a
/// continuation byte.
std::size_t utf8_tail_start(std::string_view bytes, std::size_t limit);

void append_utf8(std::string& out, char32_t code_point);

/// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// How many characters `bytes` holds, each invalid sequence counting as one.
std::size_t utf8_char_count(std::string_view bytes);

/// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

/// What becomes of a sequence that the end of a text cuts short: replaced like any other bad one, or
/// held back for the next chunk of a text that comes in chunks.
enum class CutEnd { Replace, Hold };

/// Appends `bytes` to `out` as `decode_utf8_lossy` does. With `CutEnd::Hold`, a sequence cut short
/// by the end of `bytes` is not replaced but left out, and its length is returned, so that a reader
/// of chunks can prepend it to the next chunk; otherwise the result is 0.
std::size_t append_utf8_lossy(std::string& out, std::string_view bytes, CutEnd cut_end);

}  // namespace zephrin::core
