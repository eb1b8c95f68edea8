/*
 * Maps a cursor line of the submitted script to its line after crates are merged.
 */
#include "agent/tools/request_bounds.h"

#include <algorithm>
#include <limits>

namespace zephrin::agent {

std::uint32_t cursor_line_in_merged(std::uint32_t line, const MergedScript& merged) {
  const std::int64_t submitted = merged.original_header_lines;
  const std::int64_t now = merged.header_lines;
  if (now != submitted && line > submitted) {
    const std::int64_t moved = std::int64_t{line} + now - submitted;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(moved, 1, std::numeric_limits<std::uint32_t>::max()));
  }
  return std::max<std::uint32_t>(line, 1);
}

}  // namespace zephrin::agent
