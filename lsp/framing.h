// Content-Length framing of the language server protocol: a header block that announces the body's
// length, an empty line, then the body. Outgoing frames are built whole; incoming frames are taken
// one at a time off the server's output through one buffered reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/asio.h"
#include "core/platform/fd_stream.h"

namespace zephrin::lsp {

/// The largest body a frame may announce.
inline constexpr std::uint64_t kMaxFrameBody = 256ull * 1024 * 1024;
/// A header line longer than this, or more header lines than this in one frame, is refused: a
/// server's frames carry one or two short lines, and an endless header must not hold us forever.
inline constexpr std::size_t kMaxHeaderLine = 8192;
inline constexpr std::size_t kMaxHeaderLines = 64;

/// "Content-Length: {n}\r\n\r\n" followed by the body, in one buffer.
std::string encode_lsp_frame(std::string_view body);

struct FrameError {
  enum class Kind : std::uint8_t { UnexpectedEnd, InvalidData, Io };
  Kind kind;
  std::string text;
};

/// A frame's body, or nullopt when the stream ended cleanly between two frames.
using FrameRead = std::expected<std::optional<std::string>, FrameError>;

/// The server's output, read frame by frame. Bytes read beyond one frame stay buffered for the
/// next. After an error the stream position is undefined: stop reading.
class FrameReader {
 public:
  explicit FrameReader(core::platform::FdStream stream) : stream_(std::move(stream)) {}

  /// The next frame. The body is neither checked for UTF-8 nor parsed. Its buffer grows with the
  /// bytes that arrive, so an announced length claims no memory before the bytes come.
  core::async::awaitable<FrameRead> next();

 private:
  /// Refills the empty buffer; 0 at the end of the stream.
  core::async::awaitable<std::expected<std::size_t, FrameError>> fill();
  /// One line with its line end, or what is left at the end of the stream (empty: nothing left).
  core::async::awaitable<std::expected<std::string, FrameError>> read_line();
  core::async::awaitable<std::expected<std::string, FrameError>> read_body(std::size_t length);

  core::platform::FdStream stream_;
  std::array<char, 8192> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace zephrin::lsp
