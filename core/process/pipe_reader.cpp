/*
 * Waits until one of two pipes can be read, then drains what is there into that pipe's handler,
 * repeating until both have ended or the token is cancelled. Each pipe has its own state, and
 * reads never block, so trying a pipe that has nothing is harmless. Bytes go to a chunk handler as
 * they come, or gather in `pending` until a line feed completes a line. A pipe's end flushes that
 * remainder and drops its descriptor.
 */
#include "core/process/pipe_reader.h"

#include <array>
#include <cstddef>
#include <optional>
#include <random>
#include <utility>

#include "core/async/strand.h"
#include "core/platform/fd_stream.h"
#include "core/text/utf8.h"

namespace zephrin::core {
namespace {

namespace asio = async::asio;
using async::error_code;

// While `done` is false, `descriptor` holds a stream; reading and waiting both rely on this.
struct PipeReader {
  std::optional<platform::FdStream> descriptor;
  std::string pending;  // the unfinished last line, in line mode
  bool done = true;
};

void open_reader(PipeReader& reader, const async::Executor& executor, platform::Fd fd) {
  if (!fd) return;
  try {
    reader.descriptor.emplace(executor, fd.release());
    error_code ec;
    // Without this, a read on an emptied pipe would block and hold up the other pipe and
    // cancellation.
    reader.descriptor->non_blocking(true, ec);
    reader.done = static_cast<bool>(ec);
  } catch (const boost::system::system_error&) {
    reader.done = true;
  }
}

/// Hands on pieces of `line` of the bound while more than the bound is left; returns what is left.
std::string_view hand_on_pieces(std::string_view line, const LineHandler& handler) {
  while (line.size() > kMaxLineBytes) {
    // `line[cut]` exists because the line is longer than the bound. A UTF-8 character has at most
    // three continuation bytes, so three steps back suffice: if a three-byte character starts at
    // bound - 1, the cut moves there. At least one byte is always left over.
    std::size_t cut = kMaxLineBytes;
    while (cut > kMaxLineBytes - 3 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    handler(decode_utf8_lossy(line.substr(0, cut)));
    line.remove_prefix(cut);
  }
  return line;
}

void take_line(std::string_view line, const LineHandler& handler) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  handler(decode_utf8_lossy(hand_on_pieces(line, handler)));
}

/// Hands `bytes` on: whole, or as the complete lines they finish.
void deliver(PipeReader& reader, std::string_view bytes, const PipeHandler& handler) {
  if (const auto* chunks = std::get_if<ChunkHandler>(&handler)) {
    (*chunks)(bytes);
    return;
  }
  const auto& lines = std::get<LineHandler>(handler);
  // What was pending has no line feed, so only the new bytes are searched. With "ab" pending and
  // "c\nd" arriving, the search starts at 2, "abc" is handed on and "d" stays.
  const std::size_t scan_from = reader.pending.size();
  reader.pending.append(bytes);
  std::size_t start = 0;
  for (std::size_t pos = reader.pending.find('\n', scan_from); pos != std::string::npos;
       pos = reader.pending.find('\n', start)) {
    take_line(std::string_view(reader.pending).substr(start, pos - start), lines);
    start = pos + 1;
  }
  // A line that does not end yet is handed on in pieces once it passes the bound, so that what is
  // held stays bounded.
  const std::string_view rest = hand_on_pieces(std::string_view(reader.pending).substr(start), lines);
  reader.pending.erase(0, reader.pending.size() - rest.size());
}

// Reads what the pipe holds now (up to a bound, so the other pipe gets its turn); at the end of the
// pipe also hands on an unfinished last line.
void read_available(PipeReader& reader, const PipeHandler& handler) {
  // Checked before each read, so a turn can pass it by less than one buffer.
  constexpr std::size_t kTurnLimit = 256 * 1024;
  std::array<char, 16 * 1024> buffer;
  std::size_t taken = 0;
  while (!reader.done && taken < kTurnLimit) {
    error_code ec;
    const std::size_t n = reader.descriptor->read_some(asio::buffer(buffer), ec);
    // The pipe is empty but not ended: `done` stays false and the caller waits again.
    if (ec == asio::error::would_block || ec == asio::error::try_again) break;
    if (ec == asio::error::interrupted) continue;
    if (ec || n == 0) {
      reader.done = true;
      break;
    }
    taken += n;
    deliver(reader, std::string_view(buffer.data(), n), handler);
  }
  if (reader.done) {
    // Only line mode fills `pending`, so the variant holds a `LineHandler` here.
    if (!reader.pending.empty()) take_line(reader.pending, std::get<LineHandler>(handler));
    reader.pending.clear();
    reader.descriptor.reset();
  }
}

async::awaitable<void> readable(platform::FdStream& descriptor) {
  // The tuple takes up a wait's error instead of throwing it; the read that follows meets the
  // failure.
  co_await descriptor.async_wait_readable(asio::as_tuple(asio::use_awaitable));
}

async::awaitable<bool> read_on_strand(platform::Fd out, PipeHandler on_out, platform::Fd err, PipeHandler on_err,
                                      const async::CancellationToken& stop) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  PipeReader readers[2];
  const PipeHandler* handlers[2] = {&on_out, &on_err};
  open_reader(readers[0], executor, std::move(out));
  open_reader(readers[1], executor, std::move(err));
  thread_local std::minstd_rand random(std::random_device{}());

  while (!readers[0].done || !readers[1].done) {
    if (stop.is_cancelled()) co_return false;
    if (!readers[0].done && !readers[1].done) {
      // Which wait finished first is not looked at, since both pipes are tried below.
      co_await (readable(*readers[0].descriptor) || readable(*readers[1].descriptor) || stop.cancelled());
    } else {
      // An ended pipe has no descriptor to wait on.
      auto& open = readers[0].done ? readers[1] : readers[0];
      co_await (readable(*open.descriptor) || stop.cancelled());
    }
    if (stop.is_cancelled()) co_return false;
    const int first = static_cast<int>(random() & 1);
    for (int i : {first, 1 - first})
      if (!readers[i].done) read_available(readers[i], *handlers[i]);
  }
  co_return true;
}

}  // namespace

async::awaitable<bool> read_pipes(platform::Fd out, PipeHandler on_out, platform::Fd err, PipeHandler on_err,
                                  const async::CancellationToken& stop) {
  co_return co_await async::on_own_strand(
      read_on_strand(std::move(out), std::move(on_out), std::move(err), std::move(on_err), stop));
}

async::awaitable<bool> read_pipe_lines(platform::Fd out, platform::Fd err, const LineHandler& on_out,
                                       const LineHandler& on_err, const async::CancellationToken& cancel) {
  // Both handlers are copied into the variants, but `cancel` stays a reference and must outlive
  // the read.
  co_return co_await read_pipes(std::move(out), on_out, std::move(err), on_err, cancel);
}

}  // namespace zephrin::core
