// The last lines of a text that comes in chunks and must be UTF-8: the whole text is checked, but
// only its last lines (and the line still coming) are held, so a text of any length fits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zephrin::core {

class LastLines {
 public:
  /// Keeps the last `count` lines; past `max_bytes` bytes of them only their end is kept, starting
  /// at a character.
  LastLines(std::uint64_t count, std::size_t max_bytes) : count_(count), max_bytes_(max_bytes) {}

  /// The next chunk, which may end inside a character. False once the bytes so far are not UTF-8.
  bool add(std::string_view chunk);

  /// The kept lines joined by line feeds (a carriage return before a feed dropped); none when the
  /// text ended inside a character.
  std::optional<std::string> finish();

 private:
  void keep(std::string_view text);

  std::uint64_t count_;
  std::size_t max_bytes_;
  std::string buffer_;
  std::size_t start_ = 0;    // where the kept lines begin in `buffer_`
  std::uint64_t feeds_ = 0;  // line feeds from `start_` on
  std::string pending_;      // bytes not yet checked: the start of a character cut by the chunk
};

}  // namespace zephrin::core
