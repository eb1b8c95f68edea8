// How an error text or a log line quotes a text that came from outside: only its start, since such
// a text can be of any length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zephrin::core {

/// Bytes of an outside text that a quote shows at most.
inline constexpr std::size_t kQuotedTextBytes = 200;

/// `text` whole when it has at most `max_bytes` bytes, else its start cut there between characters,
/// followed by "...".
std::string text_start(std::string_view text, std::size_t max_bytes = kQuotedTextBytes);

}  // namespace zephrin::core
