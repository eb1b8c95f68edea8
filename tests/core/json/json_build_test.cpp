#include "core/json/json_build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json_cursor.h"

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

// That `text` fails as the library fails on `library_text`; with `to_last_read`, only up to the
// characters last read, which may show a number past a double as the zeros that masked it.
void expect_library_error(const std::string& text, const std::string& library_text, bool to_last_read = false) {
  const auto cut = [&](std::string message) {
    if (to_last_read) message = message.substr(0, message.find("; last read: "));
    return message;
  };
  std::string library;
  try {
    const Json ignored = Json::parse(library_text);
    (void)ignored;
  } catch (const Json::exception& e) {
    library = cut(e.what());
  }
  ASSERT_FALSE(library.empty()) << library_text;
  try {
    (void)build_json(text);
    ADD_FAILURE() << text << " was read";
  } catch (const Json::exception& e) {
    EXPECT_EQ(cut(e.what()), library);
  }
}

TEST(JsonBuild, FailsWithTheLibrarysError) {
  const std::string texts[] = {"", "{", "[1,]", "{\"a\"}", "{\"a\":1} x", "nul"};
  for (const std::string& text : texts) expect_library_error(text, text);
  // Past a number beyond a double, which the library refuses itself, errors are where the library
  // finds them, and for the same cause, in the text with a finite number of that length in its place.
  const std::pair<std::string, std::string> past_double[] = {
      {"[1e400, x]", "[1e300, x]"},
      {"{\"a\":-1e400}\n {", "{\"a\":-1e300}\n {"},
      {"[1e400,\"\\q\"]", "[1e300,\"\\q\"]"},
      {"[1e400,-1e400e]", "[1e300,-1e300e]"},
  };
  for (const auto& [text, finite] : past_double) expect_library_error(text, finite, /*to_last_read=*/true);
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

// Valid JSON that the library refuses ("number overflow"): such a number reads as the infinity of
// its sign, a tiny one as strtod has it, and everything around it as without it.
TEST(JsonBuild, ANumberPastADoubleReadsAsAnInfinity) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::string many_digits = "1" + std::string(400, '0');
  struct Case {
    std::string text;
    Json expected;
  };
  const Case cases[] = {
      {"1e400", inf},
      {" -1E+400 ", -inf},
      {many_digits, inf},
      {"-" + many_digits + ".5", -inf},
      {"[1e-400,-1e-400,4e-324]", Json::parse("[0.0,-0.0,4e-324]")},
      {R"({"a":1e400,"b":[2,{"c":-1e999}],"a":3,"d":1.5})",
       Json{{"a", 3}, {"b", Json::array({2, Json{{"c", -inf}}})}, {"d", 1.5}}},
      // Numbers inside strings stay text.
      {R"(["1e400 \"1e400\"",1e400,"\\",7,-1e400])", Json{"1e400 \"1e400\"", inf, "\\", 7, -inf}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Json> built = build_json_if_valid(c.text);
    ASSERT_TRUE(built);
    EXPECT_EQ(*built, c.expected);
    EXPECT_EQ(build_json(c.text), c.expected);
  }
  // The writer has no word for an infinity; it writes null, so its text stays JSON.
  EXPECT_EQ(to_text(build_json("[1e400,{\"a\":-1e400}]")), R"([null,{"a":null}])");
}

TEST(JsonBuild, AWatcherSeesEachKeyOnceThoughANumberPastADoubleIsReadAgain) {
  std::vector<std::string> seen;
  const Json built = build_json(R"({"a":1,"b":{"c":1e400},"d":2})", [&](std::size_t depth, const std::string& key) {
    seen.push_back(std::to_string(depth) + key);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"1a", "1b", "2c", "1d"}));
  EXPECT_EQ(built["d"], 2);
}

// Half a surrogate pair is what JavaScript writes for a string cut inside a pair: both readers,
// the parser and the strict cursor, read it as U+FFFD and a whole pair as its character.
TEST(JsonBuild, ALoneSurrogateEscapeReadsAsTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::string read;
  };
  const Case cases[] = {
      {R"("\ud800")", fffd},
      {R"("\uDBFF")", fffd},
      {R"("\udc00")", fffd},
      {R"("a\ud800b")", "a" + fffd + "b"},
      {R"("\ud800\u0041")", fffd + "A"},
      {R"("\ud800\n")", fffd + "\n"},
      {R"("\udc00\ud800")", fffd + fffd},
      {R"("\ud800\ud800\udc00")", fffd + "\xF0\x90\x80\x80"},
      {R"("\ud83d\ude00\udc00")", "\xF0\x9F\x98\x80" + fffd},
      {R"("\\ud800")", "\\ud800"},
      {R"("\\\ud800")", "\\" + fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto built = build_json_if_valid(c.text);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(*built, c.read);
    // As a key too, and where offsets matter after it.
    EXPECT_EQ(build_json("{" + c.text + ":[1]}"), (Json{{c.read, {1}}}));
    JsonCursor cursor(c.text);
    const auto token = cursor.value();
    ASSERT_TRUE(token.has_value()) << token.error().description;
    EXPECT_EQ(token->text, c.read);
  }
  // An error after one stands where it stood, as the library has it with the escape of U+FFFD.
  expect_library_error(R"(["\ud800", x])", R"(["\ufffd", x])");
  expect_library_error(R"(["\ud800\u12"])", R"(["\ufffd\u12"])");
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
