// The program's own writes to its console streams. Results go to standard output, notices to
// standard error; when the reader of either has gone (a pipe that `head` closed), that is noted, so
// the program can stop its work and end the way a Unix tool ends on a closed pipe.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace zephrin::cli {

/// Whether a write flushes the stream after it.
enum class Flush { Yes, No };

/// Writes all of `text` to `stream` under the stream's lock, so no other thread's text lands inside
/// it, and flushes unless told not to. A write to standard output or standard error whose reader has
/// gone (EPIPE) is noted for `console_closed`.
core::Result<void> write_console(std::FILE* stream, std::string_view text, Flush flush = Flush::Yes);

inline core::Result<void> write_out(std::string_view text) { return write_console(stdout, text); }
inline core::Result<void> write_err(std::string_view text) { return write_console(stderr, text); }

/// Writes `path` and a line feed to standard output, bytes that are not UTF-8 replaced; a failed
/// write is noted like any other.
void write_path_line(const std::filesystem::path& path);

/// Whether a write to standard output or standard error has found its reader gone.
bool console_closed();

/// The code a command gives once a console stream has gone; the process then ends by SIGPIPE, which
/// a shell reports as this same 128 + 13.
inline constexpr int kClosedPipeExit = 141;

}  // namespace zephrin::cli
