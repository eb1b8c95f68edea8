// The last lines of a log file, read from its end and cut to what an answer may hold: a log of any
// size (a crash can leave hundreds of MiB of NUL bytes in one line) is read in bounded memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zephrin::agent {

struct LogTail {
  std::string text;                 // the lines kept, joined by line feeds
  std::uint64_t omitted_lines = 0;  // lines of those asked for left out before `text`
  std::uint64_t cut_bytes = 0;      // bytes left out of the front of the first line of `text`
};

/// The last `count` lines of the file at `path` (a line feed ends a line, a carriage return before
/// it dropped), the oldest left out whole while the JSON text of the kept ones would pass
/// `max_chars` characters; the newest line alone past that keeps its end. None when the file
/// cannot be read or the part read is not UTF-8.
std::optional<LogTail> read_log_tail(const std::filesystem::path& path, std::uint64_t count, std::uint64_t max_chars);

}  // namespace zephrin::agent
