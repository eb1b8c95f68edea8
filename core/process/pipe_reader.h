// Reading a child's output pipes in one task, both at the same time, line by line or in chunks, until
// both end or a token is cancelled.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/platform/fd.h"

namespace zephrin::core {

/// The longest line a line handler is given: a longer one comes in pieces of at most this many
/// bytes (cut between characters), the last of them ending where the line does.
inline constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

/// Takes each line of a pipe: without its line feed and a carriage return before it, decoded
/// lossily as UTF-8; the last line may lack its line feed.
using LineHandler = std::function<void(std::string line)>;
/// Takes the bytes of a pipe as they are read.
using ChunkHandler = std::function<void(std::string_view bytes)>;
/// What is done with one pipe's bytes.
using PipeHandler = std::variant<LineHandler, ChunkHandler>;

/// Reads both pipes to their end (an empty Fd is a pipe that has ended), handing what they give to
/// their handlers, which run on the calling task, never at the same time. When both have something,
/// which goes first is left to chance each time. A pipe whose reading fails counts as ended. Returns
/// false when `stop` was cancelled before both pipes ended (the pipes are then left).
async::awaitable<bool> read_pipes(platform::Fd out, PipeHandler on_out, platform::Fd err, PipeHandler on_err,
                                  const async::CancellationToken& stop);

/// `read_pipes` with a line handler for each pipe.
async::awaitable<bool> read_pipe_lines(platform::Fd out, platform::Fd err, const LineHandler& on_out,
                                       const LineHandler& on_err, const async::CancellationToken& cancel);

}  // namespace zephrin::core
