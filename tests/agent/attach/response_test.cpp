/*
 * Checks both directions of the attach protocol as text: request_line must produce exact bytes,
 * and parse_attach_response must accept or refuse given lines. A further test bounds the CPU time
 * of reading very large answers, and the last one maps a refusal's error and code to a ToolError.
 */
#include "agent/attach/response.h"

#include <time.h>

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "agent/attach/request.h"
#include "tests/support/sanitizer_slowdown.h"

namespace zephrin::agent {
namespace {

// An absent args value leaves its key out, whereas an empty object is written as {}. The protocol
// number is written even when it is 0.
TEST(AttachRequestLine, CompactKeysInOrderWithAbsentPartsLeftOut) {
  EXPECT_EQ(request_line(1, {"hello", std::nullopt, "unknown agent", std::nullopt, 1}),
            "{\"id\":1,\"op\":\"hello\",\"client_name\":\"unknown agent\",\"protocol\":1}\n");
  EXPECT_EQ(request_line(7, {"hello", std::nullopt, "caf\xc3\xa9 \"q\"", "2.0", 1}),
            "{\"id\":7,\"op\":\"hello\",\"client_name\":\"caf\xc3\xa9 "
            "\\\"q\\\"\",\"client_version\":\"2.0\",\"protocol\":1}\n");
  EXPECT_EQ(request_line(2, {"get_open_script", Json::object()}),
            "{\"id\":2,\"op\":\"get_open_script\",\"args\":{},\"protocol\":0}\n");
  // The line feed inside the code has to be escaped, since a raw one would end the request line
  // early.
  EXPECT_EQ(request_line(3, {"set_open_script", Json{{"code", "a\nb\x01"}}}),
            "{\"id\":3,\"op\":\"set_open_script\",\"args\":{\"code\":\"a\\nb\\u0001\"},\"protocol\":0}\n");
}

TEST(AttachResponse, ReadsObjectsAndArraysOfTheFiveValues) {
  // Keys may come in any order, an unknown key such as "extra" is skipped, and a null error counts
  // as absent.
  auto object = parse_attach_response(R"({"extra":[1],"ok":true,"result":{"a":1,"a":2},"id":4,"error":null})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->id, 4u);
  EXPECT_TRUE(object->ok);
  EXPECT_EQ(object->result, Json({{"a", 2}}));  // inside the result the last value stands
  EXPECT_FALSE(object->error);

  // A number past a double reads as an infinity, though the parser then reads the text twice: each
  // of the answer's keys is still seen once, so none is taken for a repeat.
  auto overflow = parse_attach_response(R"({"id":3,"ok":true,"result":[1e400]})");
  ASSERT_TRUE(overflow) << overflow.error();
  EXPECT_EQ(overflow->result, Json::array({std::numeric_limits<double>::infinity()}));

  // A missing id is not an error: it reads as 0.
  auto no_id = parse_attach_response(R"({"ok":false,"code":"denied","error":"no"})");
  ASSERT_TRUE(no_id);
  EXPECT_EQ(no_id->id, 0u);
  EXPECT_EQ(no_id->code, std::optional<std::string>("denied"));
  EXPECT_TRUE(no_id->result.is_null());

  // In the array form position decides the meaning: id, ok, result, error, code. The last three
  // may be missing, so two to five elements are accepted.
  auto array = parse_attach_response(R"([9,false,null,"e","bad-request"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->id, 9u);
  EXPECT_EQ(array->error, std::optional<std::string>("e"));
  EXPECT_EQ(parse_attach_response("  [1,true]  ")->ok, true);
}

// Each message is matched by a part of it, so the text around that part may change. Columns count
// from 1: in the second case the object fills 18 columns and a space the 19th, which puts the
// stray x at column 20.
TEST(AttachResponse, RefusesWhatIsNotOneReadableAnswer) {
  struct Case {
    std::string line;
    std::string error_part;
  } cases[] = {
      {"", "parse error at line 1, column 1"},
      {"{\"id\":1,\"ok\":true} x", "parse error at line 1, column 20"},
      {"{\"id\":1}", "missing field `ok`"},
      {"{\"id\":1,\"ok\":true,\"ok\":false}", "duplicate field `ok`"},
      {"{\"id\":\"1\",\"ok\":true}", "invalid type: string \"1\", expected u64"},
      {"{\"id\":-1,\"ok\":true}", "invalid value: integer `-1`, expected u64"},
      {"{\"id\":1.0,\"ok\":true}", "invalid type: floating point `1.0`, expected u64"},
      {"{\"id\":1,\"ok\":1}", "invalid type: integer `1`, expected a boolean"},
      {"{\"id\":1,\"ok\":false,\"error\":5}", "invalid type: integer `5`, expected a string"},
      {"[1]", "invalid length 1"},
      {"[1,true,null,null,null,6]", "invalid length 6"},
      {"\"ok\"", "invalid type: string \"ok\", expected struct AttachResponse"},
      {std::string(300, '[') + std::string(300, ']'), "nested deeper than 256 levels"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_attach_response(c.line);
    ASSERT_FALSE(parsed) << c.line;
    EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << c.line << " -> " << parsed.error();
  }
}

// Counts only the CPU time of the calling thread, so waiting for a busy machine does not add to
// the measurement.
double answer_thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(AttachResponse, ManyObjectsOrKeysAreReadInTimeLinearInTheirNumber) {
  // Each is read in about a second at most; a reader that rescans a list each time one of its
  // objects ends, or an object's keys for each new key, spends over ten.
  const auto answer = [](int entries, std::string open, std::string close, auto entry) {
    // With two entries of the second case, the part after "tabs": becomes {"k0":0,"k1":1}. The
    // index makes every key different, so no entry replaces another.
    std::string line = R"({"id":3,"ok":true,"result":{"tabs":)" + open;
    for (int i = 0; i < entries; ++i) line += (i > 0 ? "," : "") + entry(std::to_string(i));
    return line + close + "}}";
  };
  struct Case {
    const char* name;
    std::size_t entries;
    std::string line;
  } cases[] = {
      {"200k tabs", 200'000,
       answer(200'000, "[", "]",
              [](const std::string& i) {
                return R"({"tab_id":)" + i + R"(,"name":"t.rs","path":null,"mode":"statements","is_active":false})";
              })},
      {"100k keys", 100'000, answer(100'000, "{", "}", [](const std::string& i) { return "\"k" + i + "\":" + i; })},
  };
  for (const Case& c : cases) {
    const double start = answer_thread_cpu_seconds();
    auto parsed = parse_attach_response(c.line);
    const double spent = answer_thread_cpu_seconds() - start;
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
    // The full count shows that the time was spent on reading every entry and not on stopping
    // early.
    EXPECT_EQ(parsed->result["tabs"].size(), c.entries) << c.name;
    // Five seconds lies between the expected second and the ten or more of a rescanning reader;
    // the factor widens the limit for sanitizer builds.
    EXPECT_LT(spent, 5.0 * test::kSanitizerSlowdown) << c.name << ": CPU seconds to read " << c.line.size() << " bytes";
  }
}

// The code alone picks the kind, by exact match, and any other or absent code gives Failed. The
// kind also decides the prefix: "bad tab" with "bad-request" is displayed as "invalid arguments
// for window: bad tab".
TEST(AttachRefusal, CodeChoosesTheErrorKind) {
  using K = ToolError::Kind;
  struct Case {
    std::optional<std::string> error, code;
    K kind;
    std::string display;
  } cases[] = {
      {"The user declined: export", "denied", K::Declined, "The user declined: export"},
      {"nope", "denied", K::Declined, "The user declined: nope"},
      {"bad tab", "bad-request", K::InvalidArguments, "invalid arguments for window: bad tab"},
      {"not here", "unsupported", K::Unsupported, "not here"},
      {"odd", "Denied", K::Failed, "odd"},  // case matters
      {std::nullopt, std::nullopt, K::Failed, "Zephrin refused the request."},
      {"", std::nullopt, K::Failed, ""},
  };
  for (const Case& c : cases) {
    // Absent error text is replaced by a fixed sentence, but empty text is kept as it is.
    ToolError e = tool_error_from_attach(c.error, c.code);
    EXPECT_EQ(e.kind, c.kind) << c.display;
    EXPECT_EQ(e.display(), c.display);
  }
}

}  // namespace
}  // namespace zephrin::agent
