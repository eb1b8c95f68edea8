#include "core/json/json_nesting.h"

#include <gtest/gtest.h>

#include <string>

namespace zephrin::core::json {
namespace {

TEST(JsonNesting, CountsBracketsOutsideStringsOnly) {
  struct Case {
    std::string text;
    std::size_t max;
    bool within;
  };
  const Case cases[] = {
      {"{}", 1, true},
      {"[[]]", 1, false},
      {"[[]]", 2, true},
      {R"({"a":[{"b":1}]})", 3, true},
      {R"({"a":[{"b":1}]})", 2, false},
      {R"(["[[[[[[", "{{{{"])", 1, true},  // brackets in strings are text
      {R"(["\"[[[[", 1])", 1, true},       // an escaped quote does not end the string
      {R"(["\\", [[1]]])", 2, false},      // an escaped backslash does
      {std::string(1'000'000, '[') + std::string(1'000'000, ']'), 256, false},
      {"]]]]][", 1, true},  // unbalanced closers never go below zero
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting_within(c.text, c.max), c.within) << c.text.substr(0, 40);
}

}  // namespace
}  // namespace zephrin::core::json
