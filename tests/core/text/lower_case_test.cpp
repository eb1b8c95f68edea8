/*
 * Compares to_lower_case with a table of byte strings: letters of several scripts change case,
 * while digits, signs, caseless characters and a stray 0xFF byte come out as they went in.
 */
#include "core/text/lower_case.h"

#include <gtest/gtest.h>

#include <string>

namespace zephrin::core {
namespace {

TEST(ToLowerCase, LowersEveryScriptAndKeepsBytesThatAreNotText) {
  // Output can be longer than input: U+0130 has two bytes and becomes i plus U+0307, three bytes.
  // The \xFF literals are split because a hex escape would swallow the B as another digit.
  const std::pair<std::string, std::string> cases[] = {
      {"Fast JSON", "fast json"},
      {"already lower 123 &=+", "already lower 123 &=+"},
      {"\xC3\x84RGER", "\xC3\xA4rger"},                                                          // ÄRGER
      {"\xCE\xA3\xCE\x99\xCE\x93\xCE\x9C\xCE\x91", "\xCF\x83\xCE\xB9\xCE\xB3\xCE\xBC\xCE\xB1"},  // ΣΙΓΜΑ
      {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2",
       "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},      // ПРИВЕТ
      {"\xC4\xB0", "i\xCC\x87"},                                 // İ
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                          // fullwidth A
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // no case
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_lower_case(in), out) << in;
}

}  // namespace
}  // namespace zephrin::core
