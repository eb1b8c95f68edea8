/*
 * Pins down how text_start shortens a long text, with samples built to lengths just below, at and
 * above the limit.
 */
#include "core/text/text_start.h"

#include <gtest/gtest.h>

namespace zephrin::core {
namespace {

std::string text_start_sample(std::size_t n, char c, std::string_view tail = {}) {
  std::string text(n, c);
  text.append(tail);
  return text;
}

// The dots come on top of the 200 bytes. With 199 letters and a two-byte character, the text has
// 201 bytes and the cut falls back to 199 before the dots are added.
TEST(TextStart, AQuoteShowsAtMostTheFirst200BytesBetweenCharacters) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"", ""},
      {"short", "short"},
      {text_start_sample(200, 'x'), text_start_sample(200, 'x')},
      {text_start_sample(201, 'x'), text_start_sample(200, 'x', "...")},
      {text_start_sample(198, 'a', "\xc3\xa9"), text_start_sample(198, 'a', "\xc3\xa9")},  // 200 bytes
      {text_start_sample(198, 'a', "\xc3\xa9!"), text_start_sample(198, 'a', "\xc3\xa9...")},
      {text_start_sample(199, 'a', "\xc3\xa9"), text_start_sample(199, 'a', "...")},  // never half a character
      {text_start_sample(50u << 20, 'z'), text_start_sample(200, 'z', "...")},
  };
  for (const Case& c : cases) EXPECT_EQ(text_start(c.text), c.shown) << c.text.size() << " bytes";
}

}  // namespace
}  // namespace zephrin::core
