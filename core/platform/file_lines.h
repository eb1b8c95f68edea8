// A file read as a stream of lines in bounded memory: only the line being read is held, whatever
// the file's size, and a line longer than the bound is passed over rather than held.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/error.h"

namespace zephrin::core::platform {

/// One line, without its line feed (a carriage return before it stays). A line of more than the
/// bound's bytes comes as `too_long`, with no text.
struct FileLine {
  std::string_view text;
  bool too_long = false;
};

/// Hands each line of the regular file at `path` (opened as `open_regular_file` does) to `on_line`,
/// in order: a last line without a line feed counts, a final line feed starts no further line. The
/// text lives until `on_line` returns. A failed read ends the walk with its error (and the file's
/// path), after the lines before it.
Result<void> for_each_file_line(const std::filesystem::path& path, std::size_t max_line_bytes,
                                const std::function<void(const FileLine&)>& on_line);

}  // namespace zephrin::core::platform
