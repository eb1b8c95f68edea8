#include "core/text/white_space.h"

#include <gtest/gtest.h>

#include <string>

namespace zephrin::core {
namespace {

TEST(TrimUnicodeWhiteSpace, TrimsTheWhiteSpaceSetOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"stable", "stable"},
      {" \t\n\v\f\r nightly \r\n", "nightly"},
      {"   ", ""},
      {"a b", "a b"},
      {"\xC2\x85"
       "x"
       "\xC2\xA0",
       "x"},  // U+0085, U+00A0
      {"\xE1\x9A\x80"
       "x"
       "\xE2\x80\x80\xE2\x80\x8A",
       "x"},  // U+1680, U+2000, U+200A
      {"\xE2\x80\xA8\xE2\x80\xA9"
       "x"
       "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
       "x"},  // U+2028/9, 202F, 205F, 3000
      {"\xE2\x80\x8B"
       "x"
       "\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "x"
       "\xE2\x80\x8B"},  // U+200B is not white space
      {"\xEF\xBB\xBF"
       "x",
       "\xEF\xBB\xBF"
       "x"},  // nor is U+FEFF
      {"\x1c"
       "x",
       "\x1c"
       "x"},                 // nor the information separators
      {" \xFF ", "\xFF"},    // invalid bytes stop trimming
      {"\xC2 x", "\xC2 x"},  // a cut sequence is not white space
      {" \xA0", "\xA0"},     // nor a lone continuation byte
      {"x\xE2\x80", "x\xE2\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(TrimAscii, TrimsTheCallersSetOnly) {
  struct Case {
    std::string_view set;
    std::string in;
    std::string both, start, end;
  };
  const Case cases[] = {
      {kAsciiWhiteSpace, " \t\n\v\f\r x y \r\n", "x y", "x y \r\n", " \t\n\v\f\r x y"},
      // U+00A0 is white space but not ASCII
      {kAsciiWhiteSpace, "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {kAsciiWhiteSpace, " \x1c ", "\x1c", "\x1c ", " \x1c"},
      {kAsciiWhiteSpace, " \t\r\n", "", "", ""},
      {kAsciiWhiteSpace, "", "", "", ""},
      {kHttpWhiteSpace, " \tgzip\t ", "gzip", "gzip\t ", " \tgzip"},
      {kHttpWhiteSpace, "\r\n 120 \r\n", "\r\n 120 \r\n", "\r\n 120 \r\n", "\r\n 120 \r\n"},  // CR LF are not OWS
      {" \t\n\r", "\v info \f", "\v info \f", "\v info \f", "\v info \f"},
      {"\r\n", "\r\nx\n\r", "x", "x\n\r", "\r\nx"},
  };
  for (const auto& c : cases) {
    const std::string shown = testing::PrintToString(c.in);
    EXPECT_EQ(trim_ascii(c.in, c.set), c.both) << shown;
    EXPECT_EQ(trim_start_ascii(c.in, c.set), c.start) << shown;
    EXPECT_EQ(trim_end_ascii(c.in, c.set), c.end) << shown;
  }
}

}  // namespace
}  // namespace zephrin::core
