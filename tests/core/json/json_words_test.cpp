/*
 * Checks the wording of messages about JSON that has the wrong shape. found_value() describes what
 * was met, either from a parsed value or from a kind and its text, while expect_struct(),
 * expect_one_of() and the kExpect constants describe what was wanted. Functions such as
 * invalid_type() and invalid_value() then join the two halves into one sentence.
 */
#include "core/json/json_words.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <string>

#include "core/json/json.h"

namespace zephrin::core::json {
namespace {

TEST(JsonWords, FoundValueOfParsedJsonNamesItsKind) {
  struct Case {
    const char* json;
    std::string found;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-1", "integer `-1`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"2.0", "floating point `2.0`"},  // a whole float keeps its ".0"
      {"2e0", "floating point `2.0`"},
      {"0.1", "floating point `0.1`"},
      {"-2.5", "floating point `-2.5`"},
      {"18446744073709551616", "floating point `1.8446744073709552e+19`"},  // too large for 64 bits
      {R"("a\"b\n")", R"(string "a\"b\n")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  // Each text is parsed into both JSON types, because found_value() accepts either and must word
  // them alike.
  for (const auto& c : cases) {
    EXPECT_EQ(found_value(nlohmann::json::parse(c.json)), c.found) << c.json;
    EXPECT_EQ(found_value(Json::parse(c.json)), c.found) << c.json;
  }
}

TEST(JsonWords, FoundTextShowsOnlyTheStartOfALongValue) {
  // 199 ASCII bytes, then a two-byte character across the 200-byte cut: the cut moves before it.
  const std::string text = std::string(199, 'x') + "\xC3\xA9" + std::string(1000, 'y');
  const std::string found = found_value(JsonKind::String, text);
  EXPECT_EQ(found, "string \"" + std::string(199, 'x') + "...\"");
  EXPECT_EQ(unknown_variant(text, "x"), "unknown variant `" + std::string(199, 'x') + "...`, expected x");
  // Exactly 200 bytes still fit: nothing is cut and no dots are added.
  EXPECT_EQ(found_value(JsonKind::String, std::string(200, 'z')), "string \"" + std::string(200, 'z') + "\"");
}

TEST(JsonWords, TemplatesJoinTheirParts) {
  constexpr std::array<std::string_view, 3> kinds = {"text", "record", "dropped"};
  EXPECT_EQ(invalid_type(found_value(JsonKind::Map), kExpectSequence), "invalid type: map, expected a sequence");
  // The integer arrives as text, so its digits appear in the message just as they were given.
  EXPECT_EQ(invalid_value(found_value(JsonKind::Integer, "-1"), kExpectUsize),
            "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(invalid_type(found_value(JsonKind::Null), expect_struct("ConfirmResult")),
            "invalid type: null, expected struct ConfirmResult");
  EXPECT_EQ(invalid_length(3, "fewer elements in array"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(missing_field("tab_id"), "missing field `tab_id`");
  EXPECT_EQ(duplicate_field("edition"), "duplicate field `edition`");
  EXPECT_EQ(unknown_variant("picture", expect_one_of(kinds)),
            "unknown variant `picture`, expected one of `text`, `record`, `dropped`");
  constexpr std::array<std::string_view, 2> streams = {"stdout", "stderr"};
  // The phrase depends on the number of names: one stands alone, two are joined by "or", and the
  // three above are listed after "one of".
  EXPECT_EQ(expect_one_of(streams), "`stdout` or `stderr`");
  EXPECT_EQ(expect_one_of(std::span(streams).first(1)), "`stdout`");
}

}  // namespace
}  // namespace zephrin::core::json
