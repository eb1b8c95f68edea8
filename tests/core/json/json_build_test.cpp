#include "core/json/json_build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace zephrin::core::json {
namespace {

// Keys past the point where repeated keys are found through a table rather than a scan.
std::string long_object_with_repeats() {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return text + R"("k3":"last","k39":[1],"k0":{"k0":null},"new":true})";
}

// Thousands of keys, each written once or twice, the repeats spread over the whole object and
// nested objects among them, so repeats are found far apart and under one another's keys.
std::string large_object_with_scattered_repeats() {
  std::string text = "{";
  for (int i = 0; i < 6000; ++i) {
    const int key = (i * 7919) % 4000;
    if (i > 0) text += ',';
    text += "\"key" + std::to_string(key) + "\":";
    text += i % 5 == 0 ? R"({"a":)" + std::to_string(i) + R"(,"a":[)" + std::to_string(key) + "]}" : std::to_string(i);
  }
  return text + "}";
}

TEST(JsonBuild, ReadsWhatTheLibraryReadsInTheSameOrder) {
  const std::string texts[] = {
      "0",
      " \"s\\u00e9\\n\" ",
      "[]",
      "{}",
      R"([1,-2,3.5,1e300,18446744073709551615,-9223372036854775808,true,false,null,"x"])",
      R"({"a":1,"b":{"c":[{"d":{}},[]],"a":2},"a":3})",
      R"({"z":1,"a":{"z":[1,{"y":2,"y":3}]},"z":{"q":1}})",
      long_object_with_repeats(),
      large_object_with_scattered_repeats(),
  };
  for (const std::string& text : texts) {
    const Json built = build_json(text);
    const Json expected = Json::parse(text);
    EXPECT_EQ(built, expected) << text;
    EXPECT_EQ(built.dump(), expected.dump()) << text;
  }
}

TEST(JsonBuild, FailsWithTheLibrarysError) {
  const std::string texts[] = {"", "{", "[1,]", "{\"a\"}", "{\"a\":1} x", "\"\\ud800\"", "nul", "[1e400]"};
  for (const std::string& text : texts) {
    std::string library;
    try {
      const Json ignored = Json::parse(text);
      (void)ignored;
    } catch (const Json::exception& e) {
      library = e.what();
    }
    ASSERT_FALSE(library.empty()) << text;
    try {
      (void)build_json(text);
      ADD_FAILURE() << text << " was read";
    } catch (const Json::exception& e) {
      EXPECT_EQ(std::string(e.what()), library);
    }
  }
}

TEST(JsonBuild, ARawNulIsAnErrorWhereverItStands) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // the message, where the library would stop at the NUL without one
  };
  const Case cases[] = {
      {"after the value", "{\"id\":2}\0{\"id\":3} junk"s,
       "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while parsing value - invalid "
       "literal; last read: '<U+0000>'; expected end of input"},
      {"on a later line", "[1]\n\0"s,
       "[json.exception.parse_error.101] parse error at line 2, column 1: syntax error while parsing value - invalid "
       "literal; last read: '<U+0000>'; expected end of input"},
      {"after a scalar", "12\0"s,
       "[json.exception.parse_error.101] parse error at line 1, column 3: syntax error while parsing value - invalid "
       "literal; last read: '<U+0000>'; expected end of input"},
      {"inside an object", "{\"a\":1\0}"s, ""},
      {"inside a string", "\"a\0b\""s, ""},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(build_json_if_valid(c.text)) << c.name;
    try {
      (void)build_json(c.text);
      ADD_FAILURE() << c.name << " was read";
    } catch (const Json::parse_error& e) {
      if (!c.error.empty()) {
        EXPECT_EQ(std::string(e.what()), c.error) << c.name;
      }
    }
  }
}

TEST(JsonBuild, MinusZeroIsAFloatingPointNumber) {
  // A minus sign makes a negative integer only when the value is not zero.
  const Json built = build_json("[-0,0,-0.0,-1,{\"a\":-0}]");
  EXPECT_TRUE(built[0].is_number_float());
  EXPECT_TRUE(std::signbit(built[0].get<double>()));
  EXPECT_TRUE(built[1].is_number_unsigned());
  EXPECT_TRUE(built[2].is_number_float());
  EXPECT_TRUE(built[3].is_number_integer());
  EXPECT_EQ(built[3], -1);
  EXPECT_TRUE(built[4]["a"].is_number_float());
  EXPECT_EQ(build_json_if_valid("-0")->dump(), "-0.0");
}

TEST(JsonBuild, NamesEveryKeyWithItsDepth) {
  std::vector<std::pair<std::size_t, std::string>> seen;
  build_json(R"({"a":{"b":[{"c":1}]},"a":2,"d":[[{"e":{}}]]})",
             [&](std::size_t depth, const std::string& key) { seen.emplace_back(depth, key); });
  const std::vector<std::pair<std::size_t, std::string>> expected{{1, "a"}, {2, "b"}, {4, "c"},
                                                                  {1, "a"}, {1, "d"}, {4, "e"}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace zephrin::core::json
