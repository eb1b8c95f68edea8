// The window's answers as lines: bytes read from the socket are kept until a line feed ends a line,
// and what follows that line waits for the next read of the same connection.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/asio.h"
#include "core/platform/local_stream.h"

namespace zephrin::agent {

/// The longest answer line taken: 256 MiB before its line feed.
inline constexpr std::size_t kMaxAnswerLine = 268435456;
/// Bytes taken from the socket per read.
inline constexpr std::size_t kReadBlock = 8192;

using AttachSocket = core::platform::LocalStream;

/// Bytes read but not yet taken as a line. Each byte is searched for a line feed once, so an
/// answer that arrives in many reads costs time in proportion to its length.
class LineBuffer {
 public:
  using Line = std::expected<std::string, std::string>;

  void append(std::string_view bytes) { bytes_.append(bytes); }
  /// The next whole line (without its line feed, and without a carriage return before it),
  /// nullopt while no line feed is buffered; "a line was longer than {cap} bytes" when the line, or
  /// the unfinished rest, is longer than `cap`. Invalid UTF-8 becomes U+FFFD.
  std::optional<Line> take_line(std::size_t cap);
  /// At the end of the stream: the unfinished rest as the last line, as it is; nullopt when empty.
  std::optional<std::string> take_rest();
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  /// The peer closed its end: later reads give nothing more (the socket would not wake them).
  void mark_ended() { ended_ = true; }
  [[nodiscard]] bool ended() const { return ended_; }

 private:
  std::string bytes_;
  bool ended_ = false;
  std::size_t scanned_ = 0;  // the first bytes that are known to hold no line feed
};

/// Reads one line from `socket` into and out of `buffer`: "Zephrin closed the connection" at the end
/// of the stream with nothing buffered, the system's text of a read error, or the cap's text.
core::async::awaitable<LineBuffer::Line> read_line_limited(AttachSocket& socket, LineBuffer& buffer,
                                                           std::size_t cap = kMaxAnswerLine);

}  // namespace zephrin::agent
