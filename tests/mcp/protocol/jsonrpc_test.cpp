/*
 * Feeds literal JSON text to the message layer: the bracket depth check, the sorting of parsed
 * values into message kinds, the line parser and the line writer. Bad input has to come back as a
 * value, either an invalid message or a parse failure, and written messages have to stay on one
 * line and parse again. The last test covers which protocol revisions are offered and agreed on
 * for a given newest revision.
 */
#include "mcp/protocol/jsonrpc.h"

#include <gtest/gtest.h>

#include "core/text/json_nesting.h"

#include "mcp/protocol/versions.h"

namespace zephrin::mcp {
namespace {

TEST(JsonRpcNesting, CountsBracketsOutsideStringsOnly) {
  struct Case {
    std::string text;
    std::size_t max;
    bool within;
  };
  // Depth counts objects and arrays alike: `{"a":[{"b":1}]}` opens an object, an array and an
  // object, so it passes at 3 and fails at 2. The row with a million brackets has to be refused
  // without trouble from its size.
  const Case cases[] = {
      {"{}", 1, true},
      {"[[]]", 1, false},
      {"[[]]", 2, true},
      {R"({"a":[{"b":1}]})", 3, true},
      {R"({"a":[{"b":1}]})", 2, false},
      {R"(["[[[[[[", "{{{{"])", 1, true},         // brackets in strings are text
      {R"(["\"[[[[", 1])", 1, true},             // an escaped quote does not end the string
      {R"(["\\", [[1]]])", 2, false},            // an escaped backslash does
      {std::string(1'000'000, '[') + std::string(1'000'000, ']'), 256, false},
      {"]]]]][", 1, true},  // unbalanced closers never go below zero
  };
  for (const auto& c : cases) EXPECT_EQ(core::json_nesting_within(c.text, c.max), c.within) << c.text.substr(0, 40);
}

TEST(JsonRpcClassify, SortsMessagesAndKeepsReadableIds) {
  using Kind = std::size_t;  // index in jsonrpc::Message
  // These are positions in the variant, so they have to follow the order of its alternatives;
  // reordering those shifts every expected kind.
  constexpr Kind request = 0, notification = 1, response = 2, invalid = 3;
  struct Case {
    std::string text;
    Kind kind;
    Json id;  // for requests and invalid messages
  };
  // An id that is a string or an integer is kept even when the rest of the message is wrong, as
  // with 7 and "k", so an error reply can still name it. A null, fractional or boolean id makes
  // the message invalid and is reported as null. The id column is not compared for notifications
  // and responses.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"m"})", request, 1},
      {R"({"jsonrpc":"2.0","id":"x","method":"m","params":{"a":1}})", request, "x"},
      {R"({"jsonrpc":"2.0","id":1,"method":"m","params":[1]})", request, 1},
      {R"({"jsonrpc":"2.0","method":"m"})", notification, nullptr},
      {R"({"jsonrpc":"2.0","id":1,"result":{}})", response, nullptr},
      {R"({"jsonrpc":"2.0","id":null,"error":{"code":1,"message":""}})", response, nullptr},
      {R"({"jsonrpc":"2.0","id":null,"method":"m"})", invalid, nullptr},
      {R"({"jsonrpc":"2.0","id":0.5,"method":"m"})", invalid, nullptr},
      {R"({"jsonrpc":"2.0","id":false,"method":"m"})", invalid, nullptr},
      {R"({"jsonrpc":"2.0","id":7,"method":null})", invalid, 7},
      {R"({"jsonrpc":"2.0","id":7,"method":"m","params":true})", invalid, 7},
      {R"({"jsonrpc":2,"id":"k","method":"m"})", invalid, "k"},
      {R"({"jsonrpc":"2.0","method":"m","params":5})", invalid, nullptr},
      {R"([1])", invalid, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Json value = Json::parse(c.text);
    // A row that starts with `[` stands for its first element, so `[1]` tests a bare number as a
    // message.
    jsonrpc::Message m = c.text[0] == '[' ? jsonrpc::classify(value[0]) : jsonrpc::classify(value);
    ASSERT_EQ(m.index(), c.kind);
    if (auto* r = std::get_if<jsonrpc::Request>(&m)) {
      EXPECT_EQ(r->id.value, c.id);
    }
    if (auto* i = std::get_if<jsonrpc::Invalid>(&m)) {
      EXPECT_EQ(i->id, c.id);
    }
  }
}

TEST(JsonRpcIds, KeysTellStringsFromNumbers) {
  // The string "1" and the number 1 are different ids, so a key made from the digits alone would
  // mix up two requests.
  EXPECT_NE((jsonrpc::RequestId{Json("1")}.key()), (jsonrpc::RequestId{Json(1)}.key()));
  EXPECT_EQ((jsonrpc::RequestId{Json(1)}.key()), (jsonrpc::RequestId{Json::parse("1")}.key()));
}

TEST(JsonRpcParse, NeverThrowsOnBadText) {
  // Besides broken syntax, the list has a number too large for a double, a lone surrogate escape
  // and 10,000 open brackets, far over the limit of 256 passed below.
  const std::string bad[] = {"", "{", "nul", "\xff", R"({"a":1e999})", "[1,]", R"({"a":"\ud800"})",
                             std::string(10'000, '[')};
  for (const auto& text : bad) {
    auto line = jsonrpc::parse_line(text, 256);
    EXPECT_TRUE(std::holds_alternative<jsonrpc::ParseFailure>(line)) << text.substr(0, 20);
  }
  // The 3 is no valid message, yet it stays in the batch as an entry of its own, hence two
  // messages and no parse failure.
  auto batch = jsonrpc::parse_line(R"([{"jsonrpc":"2.0","method":"a"},3])");
  ASSERT_TRUE(std::holds_alternative<jsonrpc::Batch>(batch));
  EXPECT_EQ(std::get<jsonrpc::Batch>(batch).messages.size(), 2u);
}

TEST(JsonRpcLines, AreOneLineAndSurviveInvalidUtf8) {
  // Line breaks inside strings have to be escaped, since a raw one would split the message for a
  // reader that works line by line. Each of the two invalid bytes turns into one U+FFFD, while the
  // valid text comes back unchanged.
  Json message = jsonrpc::result_message(1, Json{{"text", "a\nb\r\u2028c"}, {"raw", std::string("\xff\xfe")}});
  std::string line = jsonrpc::to_line(message);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  Json back = Json::parse(line);
  EXPECT_EQ(back["result"]["text"], "a\nb\r\u2028c");
  EXPECT_EQ(back["result"]["raw"], "\ufffd\ufffd");
  EXPECT_EQ(jsonrpc::to_line(jsonrpc::error_message(nullptr, -32700, "Parse error")),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
}

TEST(ProtocolVersions, OfferWhatTheServersNewestRevisionAllows) {
  // The newest revision is offered only in the stateless list, and the handshake list stops at
  // 2025-11-25.
  EXPECT_EQ(offered_handshake_versions("2026-07-28"),
            (std::vector<std::string>{"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"}));
  EXPECT_EQ(offered_stateless_versions("2026-07-28"), (std::vector<std::string>{"2026-07-28"}));
  // A server that stops at 2025-06-18 offers nothing newer in either era.
  EXPECT_EQ(offered_handshake_versions("2025-06-18"),
            (std::vector<std::string>{"2024-11-05", "2025-03-26", "2025-06-18"}));
  EXPECT_TRUE(offered_stateless_versions("2025-06-18").empty());
  // A request for 2025-11-25 is lowered to the server's newest, 2025-06-18, while the older
  // 2024-11-05 is granted as asked.
  EXPECT_EQ(negotiate_handshake_version("2025-11-25", "2025-06-18"), "2025-06-18");
  EXPECT_EQ(negotiate_handshake_version("2024-11-05", "2025-06-18"), "2024-11-05");
}

}  // namespace
}  // namespace zephrin::mcp
