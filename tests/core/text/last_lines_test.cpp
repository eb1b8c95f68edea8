/*
 * Feeds texts to LastLines in chunks of several sizes and expects one answer for all of them. Each
 * add() may refuse the text, and finish() gives the kept lines or nothing, so both ways of failing
 * end as nullopt.
 */
#include "core/text/last_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace zephrin::core {
namespace {

struct LastLinesCase {
  const char* name;
  std::string text;
  std::uint64_t count;
  std::size_t max_bytes;
  std::optional<std::string> kept;
};

/// The answer for `text` given in chunks of `size` bytes, or whole when `size` is 0.
std::optional<std::string> last_lines(const LastLinesCase& c, std::size_t size) {
  LastLines lines(c.count, c.max_bytes);
  std::string_view rest = c.text;
  // At least 1, so that each pass of the loop would move forward.
  if (size == 0) size = std::max<std::size_t>(rest.size(), 1);
  while (!rest.empty()) {
    if (!lines.add(rest.substr(0, size))) return std::nullopt;
    // substr shortens a last chunk by itself, but remove_prefix must not be given more than is
    // left: 5 bytes in chunks of 3 go as 3, then 2.
    rest.remove_prefix(std::min(size, rest.size()));
  }
  return lines.finish();
}

// However the text is cut into chunks, even inside a character, the answer is the same.
TEST(LastLines, KeepsTheSameLinesHoweverTheTextIsCut) {
  constexpr std::size_t kAll = 1000;
  // For the bound of 4, the last four bytes of "ab€cd" begin inside the euro sign, so its
  // remainder is dropped and "cd" stays. The final feed counts towards the bound: eight bytes of
  // "line1\nline2\n" are "1\nline2\n".
  const LastLinesCase cases[] = {
      {"an empty text", "", 3, kAll, ""},
      {"fewer lines than asked", "a\nb\n", 5, kAll, "a\nb"},
      {"the last of many", "1\n2\n3\n4\n", 2, kAll, "3\n4"},
      {"a last line without a feed counts", "1\n2\n3", 2, kAll, "2\n3"},
      {"carriage returns before feeds", "a\r\nb\r\n", 5, kAll, "a\nb"},
      {"characters of every length", "\xC3\xA9t\xC3\xA9\n\xE2\x82\xAC\xF0\x9F\x98\x80\n", 1, kAll,
       "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a bad byte before the kept lines", "\xFF\nlast\n", 1, kAll, std::nullopt},
      {"an overlong form", "ok\n\xC0\xAF\nlast\n", 1, kAll, std::nullopt},
      {"a surrogate", "\xED\xA0\x80\n", 1, kAll, std::nullopt},
      {"a text ending inside a character", "ok\n\xE2\x82", 1, kAll, std::nullopt},
      {"a lone lead byte at the end", "ok\n\xF0", 1, kAll, std::nullopt},
      {"the byte bound starts at a character",
       "ab\xE2\x82\xAC"
       "cd",
       1, 4, "cd"},
      {"the byte bound inside the kept lines", "line1\nline2\n", 2, 8, "1\nline2"},
      {"the byte bound and a last line without a feed", "xxxx\nyy", 1, 4, "yy"},
  };
  for (const auto& c : cases) {
    for (const std::size_t size : {0, 1, 2, 3, 5}) {
      EXPECT_EQ(last_lines(c, size), c.kept) << c.name << ", chunks of " << size;
    }
  }
}

}  // namespace
}  // namespace zephrin::core
