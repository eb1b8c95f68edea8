#include "core/text/rust_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zephrin::core {
namespace {

// Text that goes into generated Rust string literals: whatever the bytes, the literal ends where it
// should and adds no line.
TEST(RustStringLiteralBody, EscapesWhatCouldBreakTheLiteralOrTheLine) {
  using namespace std::string_literals;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/me/scripts", "/home/me/scripts"},
      {"a\"b", "a\\\"b"},
      {"C:\\dir\\", "C:\\\\dir\\\\"},
      {"line\nnext\r\ttab", "line\\nnext\\r\\ttab"},
      {"nul\0x"s, "nul\\0x"},
      {"\x01\x1f\x7f", "\\u{1}\\u{1f}\\u{7f}"},
      {"caf\xc3\xa9 \xe6\x97\xa5", "caf\xc3\xa9 \xe6\x97\xa5"},           // printable UTF-8 stays
      {"\xc2\x85\xe2\x80\xa8\xe2\x80\xa9", "\\u{85}\\u{2028}\\u{2029}"},  // line breaks of Unicode
      {"a\xe2\x80\xae"
       "b\xe2\x81\xa6"
       "c\xef\xbb\xbf",
       "a\\u{202e}b\\u{2066}c\\u{feff}"},                        // bidi controls, BOM
      {"\xff", "\xef\xbf\xbd"},                                  // one U+FFFD per ill-formed sequence
      {"\xe6\x97", "\xef\xbf\xbd"},                              // truncated sequence
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate: three bad bytes
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},                  // four-byte character
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(rust_string_literal_body(input), expected) << input;
}

// Expected texts are what Rust prints with `{:?}` for the same string (an OS string where the bytes
// are not UTF-8).
TEST(DebugQuote, EscapesLikeRustsDebugForm) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
      {std::string("\0\x1b\x07", 3), R"("\0\u{1b}\u{7}")"},
      {"del\x7f", R"("del\u{7f}")"},
      {"\xC2\x80"
       "c1\xC2\x85\xC2\x9F",
       R"("\u{80}c1\u{85}\u{9f}")"},  // C1 controls
      {"caf\xC3\xA9 \xE2\x86\x92 '", "\"caf\xC3\xA9 \xE2\x86\x92 '\""},
      {"a\xFF"
       "b\xE0\xA0z\xC2",
       R"("a\xFFb\xE0\xA0z\xC2")"},  // bytes that are not UTF-8, one at a time
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quote(c.in), c.out) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace zephrin::core
