// Lossy, incremental UTF-8 decoding of a program's output as it arrives in reads.
#pragma once

#include <string>
#include <string_view>

namespace zephrin::core {

/// Appends `chunk` to `tail` and returns the decodable text, each invalid sequence as one U+FFFD; an
/// incomplete character at the end waits in `tail`.
std::string decode_output_chunk(std::string& tail, std::string_view chunk);

/// Decodes what `tail` holds on its own (an incomplete sequence becomes U+FFFD) and empties it.
std::string flush_output_tail(std::string& tail);

}  // namespace zephrin::core
