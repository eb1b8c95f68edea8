#include "core/json/json_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zephrin::core::json {
namespace {

TEST(JsonParse, RefusesTooDeepUnparsedAndGivesTheParsersMessageOtherwise) {
  struct Case {
    std::string text;
    std::size_t max_depth;
    bool parses;
    bool too_deep;
    std::string message_start;
  };
  const Case cases[] = {
      {R"( {"a":[1,2]} )", 2, true, false, ""},
      {R"({"a":[1,2]})", 1, false, true, "JSON nested deeper than 1 levels"},
      // The depth is checked before the text is read: an unclosed text too deep is refused as such.
      {std::string(300, '['), 256, false, true, "JSON nested deeper than 256 levels"},
      {R"({"a":)", 8, false, false, "[json.exception.parse_error."},
      // Valid JSON, though past the range of a double: an infinity.
      {"1e400", 8, true, false, ""},
      {std::string("{}\0", 3), 8, false, false, "[json.exception.parse_error."},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json(c.text, c.max_depth);
    ASSERT_EQ(parsed.has_value(), c.parses) << c.text.substr(0, 40);
    if (c.parses) continue;
    EXPECT_EQ(parsed.error().too_deep, c.too_deep) << c.text.substr(0, 40);
    EXPECT_TRUE(parsed.error().message.starts_with(c.message_start)) << parsed.error().message;
  }
}

TEST(JsonParse, PassesEveryKeyToTheWatcherWithItsDepth) {
  std::vector<std::string> seen;
  const KeySeen watch = [&](std::size_t depth, const std::string& key) { seen.push_back(std::to_string(depth) + key); };
  const auto parsed = parse_json(R"({"a":{"b":1},"a":2})", 4, watch);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(seen, (std::vector<std::string>{"1a", "2b", "1a"}));
  EXPECT_EQ(to_text(*parsed), R"({"a":2})");  // the repeated key keeps its first place and its last value
}

}  // namespace
}  // namespace zephrin::core::json
