/*
 * Builds outgoing frames as one string and takes incoming frames apart from a buffered byte
 * stream. next() drives the reading: it asks read_line for header lines until a blank one, keeps
 * the announced length, then hands over to read_body. Both helpers use up what lies between begin_
 * and end_ in the shared buffer before they touch the stream, so bytes of a following frame that
 * arrived early are kept. Failures come back as FrameError values, and the size limits are tested
 * before the memory is spent.
 */
#include "lsp/framing.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace zephrin::lsp {
namespace {

namespace asio = core::async::asio;
using core::async::awaitable;

std::unexpected<FrameError> invalid_data(std::string text) {
  return std::unexpected(FrameError{FrameError::Kind::InvalidData, std::move(text)});
}
std::unexpected<FrameError> unexpected_end(std::string text) {
  return std::unexpected(FrameError{FrameError::Kind::UnexpectedEnd, std::move(text)});
}

// Folds A to Z only, so the result does not depend on the locale. The size test comes first
// because std::equal reads b for the whole length of a.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

/// An optional plus sign, then one or more decimal digits, within 64 bits.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With value
    // 1844674407370955161, the digit 5 still fits and gives 18446744073709551615, while the digit
    // 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// The length counts the bytes of the body, not its characters, so "é" in UTF-8 is announced as 2.
std::string encode_lsp_frame(std::string_view body) {
  std::string frame = fmt::format("Content-Length: {}\r\n\r\n", body.size());
  frame.append(body);
  return frame;
}

// Overwrites the buffer from its start, so call it only when begin_ equals end_; otherwise unread
// bytes are lost.
awaitable<std::expected<std::size_t, FrameError>> FrameReader::fill() {
  auto [ec, n] = co_await stream_.async_read_some(asio::buffer(buffer_), asio::as_tuple(asio::use_awaitable));
  begin_ = 0;
  end_ = n;
  // The end of the stream is not an error here. The callers decide whether it falls in a permitted
  // place.
  if (ec == asio::error::eof) co_return 0;
  if (ec) co_return std::unexpected(FrameError{FrameError::Kind::Io, ec.message()});
  co_return n;
}

awaitable<std::expected<std::string, FrameError>> FrameReader::read_line() {
  std::string line;
  for (;;) {
    if (begin_ == end_) {
      auto filled = co_await fill();
      if (!filled) co_return std::unexpected(std::move(filled.error()));
      if (*filled == 0) break;
    }
    const char* start = buffer_.data() + begin_;
    const char* feed = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    // Takes up to and including the newline, or the whole rest of the buffer when the line goes on
    // in the next fill.
    const std::size_t take = feed ? static_cast<std::size_t>(feed - start) + 1 : end_ - begin_;
    // Checked before appending, so a line that never ends is refused once it would pass 8194
    // bytes, instead of growing without limit.
    if (line.size() + take > kMaxHeaderLine + 2)  // room for the line end
      co_return invalid_data(fmt::format("header line longer than {} bytes", kMaxHeaderLine));
    line.append(start, take);
    begin_ += take;
    if (feed) break;
  }
  // Checked on the complete line, because a multi-byte character may be split between two fills.
  if (!core::is_valid_utf8(line)) co_return invalid_data("stream did not contain valid UTF-8");
  co_return line;
}

awaitable<std::expected<std::string, FrameError>> FrameReader::read_body(std::size_t length) {
  std::string body;
  // The header's last fill often holds the start of the body, and perhaps the next frame too. The
  // minimum leaves those later bytes in the buffer.
  const std::size_t buffered = std::min(length, end_ - begin_);
  body.append(buffer_.data() + begin_, buffered);
  begin_ += buffered;
  while (body.size() < length) {
    // Room grows with what has arrived (at least 64 KiB at a time), never past the announced length.
    const std::size_t have = body.size();
    // For a 200 KiB body with 8 KiB buffered, and reads that fill their room, the steps are 64, 72
    // and 56 KiB. Bounding by the remaining length keeps the read out of the next frame.
    const std::size_t room = std::min(length - have, std::max<std::size_t>(64 * 1024, have));
    body.resize(have + room);
    auto [ec, n] =
        co_await stream_.async_read_some(asio::buffer(body.data() + have, room), asio::as_tuple(asio::use_awaitable));
    // Cuts off the unfilled room, since the loop condition and the next offset both take
    // body.size() as the number of bytes received.
    body.resize(have + n);
    if (ec == asio::error::eof) co_return unexpected_end("early eof");
    if (ec) co_return std::unexpected(FrameError{FrameError::Kind::Io, ec.message()});
  }
  co_return body;
}

awaitable<FrameRead> FrameReader::next() {
  std::optional<std::uint64_t> length;
  bool begun = false;
  for (std::size_t lines = 0;; ++lines) {
    // The closing blank line counts too, so it must come by the 64th line.
    if (lines == kMaxHeaderLines) co_return invalid_data(fmt::format("more than {} header lines", kMaxHeaderLines));
    auto read = co_await read_line();
    if (!read) co_return std::unexpected(std::move(read.error()));
    std::string_view line = *read;
    // A blank header line still carries its line end at this point, so an empty string can only
    // mean the end of the stream. It is a clean end only if no line of this frame was read before.
    if (line.empty()) {
      if (!begun) co_return std::nullopt;
      co_return unexpected_end("stream ended inside a frame header");
    }
    begun = true;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty()) break;
    const auto colon = line.find(':');
    // Lines without a colon and headers of other names are skipped, but they still count towards
    // the line limit.
    if (colon == std::string_view::npos) continue;
    const auto name = core::trim_unicode_white_space(line.substr(0, colon));
    if (!equals_ignoring_ascii_case(name, "content-length")) continue;
    const auto raw = line.substr(colon + 1);
    length = parse_length(core::trim_unicode_white_space(raw));
    if (!length) co_return invalid_data(fmt::format("bad Content-Length {}", raw));
  }
  if (!length) co_return invalid_data("frame without Content-Length");
  // Must come before the cast, which thereby cannot lose bits even where size_t has 32. A length
  // of 0 passes and yields an empty string, which is distinct from the nullopt of a clean end.
  if (*length > kMaxFrameBody)
    co_return invalid_data(
        fmt::format("frame of {} bytes announced, past the bound of {} bytes", *length, kMaxFrameBody));
  auto body = co_await read_body(static_cast<std::size_t>(*length));
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return std::move(*body);
}

}  // namespace zephrin::lsp
