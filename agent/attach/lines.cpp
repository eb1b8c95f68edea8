/*
 * Cuts the socket's byte stream into lines: read_line_limited asks the buffer for a whole line
 * first and reads another block only when there is none.
 */
#include "agent/attach/lines.h"

#include <array>

#include <fmt/format.h>

#include "core/text/utf8.h"

namespace zephrin::agent {
namespace {

std::string too_long(std::size_t cap) { return fmt::format("a line was longer than {} bytes", cap); }

}  // namespace

std::optional<LineBuffer::Line> LineBuffer::take_line(std::size_t cap) {
  const std::size_t end = bytes_.find('\n', scanned_);
  if (end == std::string::npos) {
    // The next search starts at the new bytes; take_line and take_rest set this back to 0 when
    // they remove bytes.
    scanned_ = bytes_.size();
    if (bytes_.size() > cap) return std::unexpected(too_long(cap));
    return std::nullopt;
  }
  // The cap counts a carriage return but not the line feed: with cap 4, "abcd\n" passes and
  // "abcde\n" fails. An overlong line stays buffered, so asking again fails again.
  if (end > cap) return std::unexpected(too_long(cap));
  std::string_view line(bytes_.data(), end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string text = core::decode_utf8_lossy(line);
  bytes_.erase(0, end + 1);
  scanned_ = 0;
  return text;
}

std::optional<std::string> LineBuffer::take_rest() {
  if (bytes_.empty()) return std::nullopt;
  std::string text = core::decode_utf8_lossy(bytes_);
  bytes_.clear();
  scanned_ = 0;
  return text;
}

core::async::awaitable<LineBuffer::Line> read_line_limited(AttachSocket& socket, LineBuffer& buffer, std::size_t cap) {
  namespace asio = core::async::asio;
  std::array<char, kReadBlock> block;
  for (;;) {
    if (auto line = buffer.take_line(cap)) co_return std::move(*line);
    if (buffer.ended()) co_return std::unexpected(std::string("Zephrin closed the connection"));
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(block), asio::as_tuple(asio::use_awaitable));
    if (n > 0) buffer.append(std::string_view(block.data(), n));
    if (!ec) continue;
    if (ec == asio::error::eof) {
      // A last line without a line feed still counts as an answer; the mark makes the next call
      // fail without reading.
      buffer.mark_ended();
      if (auto rest = buffer.take_rest()) co_return std::move(*rest);
      co_return std::unexpected(std::string("Zephrin closed the connection"));
    }
    co_return std::unexpected(ec.message());
  }
}

}  // namespace zephrin::agent
