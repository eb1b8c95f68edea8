// The process's standard streams: taking input and output over for a protocol, writing to one whole,
// and whether a stream reaches a terminal.
#pragma once

#include <cstdio>
#include <string_view>

#include "core/error.h"
#include "core/platform/fd.h"

namespace zephrin::core::platform {

enum class StdStream { Input, Output, Error };

/// Opens the null device on each of descriptors 0, 1 and 2 that is closed, so that no file opened
/// later (a log, a lock) takes a standard stream's number and receives what is printed or answered.
/// Mains call it first thing.
void open_closed_std_streams();

/// The descriptor number of a standard stream (0, 1 or 2).
int std_stream_fd(StdStream stream);

/// Our standard input and output, moved to fresh close-on-exec descriptors.
struct StdioChannel {
  Fd input;
  Fd output;
};

/// Takes standard input and output over: the channel owns copies of them, and descriptors 0 and 1
/// then read and write the null device, so nothing else (a library's print, a child that inherits
/// them) can read from or write into the channel (where there is no null device they stay as they
/// were). Standard error is left alone.
Result<StdioChannel> take_over_stdio();

/// Writes all of `text` to the C stream `stream` under the stream's lock, so no other thread's text
/// lands inside it, and then flushes it when `flush`. A failure carries the system's code (EPIPE when
/// the reader of a pipe has gone; 0 where the C library set none).
Result<void> write_to_stream(std::FILE* stream, std::string_view text, bool flush);

/// Whether the stream is connected to a terminal.
bool is_terminal(StdStream stream);

}  // namespace zephrin::core::platform
