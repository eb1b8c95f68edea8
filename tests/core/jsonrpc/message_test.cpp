/*
 * Takes JSON-RPC messages from text to typed values and back, and checks what is kept and what is
 * refused. parse() turns text into a ParseFailure, a Message or a Batch; classify() sorts one
 * parsed JSON value into an alternative of Message; to_json() and to_text() write it out again. A
 * refused message still carries the id that could be read from it, and a malformed answer is
 * marked as one so that it is not answered. Kinds are checked through index(), which ties the
 * tests to the order of the variant's alternatives.
 */
#include "core/jsonrpc/message.h"

#include <gtest/gtest.h>
#include <time.h>

#include <iterator>
#include <limits>
#include <string>

#include "core/json/json.h"
#include "tests/support/sanitizer_slowdown.h"

namespace zephrin::core::jsonrpc {
namespace {

using json::to_text;

// Names for the index() of each alternative of Message, so their order must be that of the
// variant. The enum is unscoped and based on size_t, which lets an enumerator be compared with
// index() without a cast.
enum Kind : std::size_t { kRequest, kNotification, kResponse, kErrorResponse, kInvalid };

TEST(JsonRpcClassify, SortsEveryKindAndKeepsReadableIds) {
  struct Case {
    std::string text;
    Kind kind;
    Json id;                // of a request, an answer, or an invalid message
    bool response = false;  // an invalid message meant as an answer
  };
  // Some borders that are easy to miss: a null id is accepted on an error but not on a result,
  // null params count as absent, and an error code has to be an integer in range, so 1.5 and
  // 4294967296 (2 to the 32nd) are both refused.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"m"})", kRequest, 1},
      {R"({"jsonrpc":"2.0","id":"x","method":"m","params":{"a":1}})", kRequest, "x"},
      {R"({"jsonrpc":"2.0","id":1,"method":"m","params":[1]})", kRequest, 1},
      {R"({"jsonrpc":"2.0","id":-9223372036854775808,"method":"m"})", kRequest,
       std::numeric_limits<std::int64_t>::min()},
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"m"})", kRequest,
       std::numeric_limits<std::uint64_t>::max()},
      {R"({"jsonrpc":"2.0","method":"m"})", kNotification, nullptr},
      {R"({"jsonrpc":"2.0","method":"m","params":null})", kNotification, nullptr},
      {R"({"jsonrpc":"2.0","id":1,"result":{}})", kResponse, 1},
      {R"({"jsonrpc":"2.0","id":"r","result":null})", kResponse, "r"},
      {R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"m"}})", kErrorResponse, 2},
      {R"({"jsonrpc":"2.0","id":null,"error":{"code":1,"message":"","data":[1]}})", kErrorResponse, nullptr},
      // ids of every other JSON type are refused, and not echoed
      {R"({"jsonrpc":"2.0","id":null,"method":"m"})", kInvalid, nullptr},
      {R"({"jsonrpc":"2.0","id":0.5,"method":"m"})", kInvalid, nullptr},
      {R"({"jsonrpc":"2.0","id":1.0,"method":"m"})", kInvalid, nullptr},
      {R"({"jsonrpc":"2.0","id":false,"method":"m"})", kInvalid, nullptr},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"m"})", kInvalid, nullptr},
      {R"({"jsonrpc":"2.0","id":[1],"method":"m"})", kInvalid, nullptr},
      // malformed requests keep an id that could be read
      {R"({"jsonrpc":"2.0","id":7,"method":null})", kInvalid, 7},
      {R"({"jsonrpc":"2.0","id":7,"method":"m","params":true})", kInvalid, 7},
      {R"({"jsonrpc":2,"id":"k","method":"m"})", kInvalid, "k"},
      {R"({"id":"k","method":"m"})", kInvalid, "k"},
      {R"({"jsonrpc":"2.0","id":3})", kInvalid, 3},
      {R"({"jsonrpc":"2.0","method":"m","params":5})", kInvalid, nullptr},
      {R"(1)", kInvalid, nullptr},
      // malformed answers are flagged so nobody answers them
      {R"({"jsonrpc":"2.0","id":1,"result":1,"error":{"code":1,"message":""}})", kInvalid, 1, true},
      {R"({"jsonrpc":"2.0","result":{}})", kInvalid, nullptr, true},
      {R"({"jsonrpc":"2.0","id":null,"result":{}})", kInvalid, nullptr, true},
      {R"({"jsonrpc":"2.0","id":4,"error":"bad"})", kInvalid, 4, true},
      {R"({"jsonrpc":"2.0","id":4,"error":{"code":"1","message":""}})", kInvalid, 4, true},
      {R"({"jsonrpc":"2.0","id":4,"error":{"code":1.5,"message":""}})", kInvalid, 4, true},
      {R"({"jsonrpc":"2.0","id":4,"error":{"code":4294967296,"message":""}})", kInvalid, 4, true},
      {R"({"jsonrpc":"2.0","id":4,"error":{"code":1}})", kInvalid, 4, true},
      {R"({"jsonrpc":"2.0","error":{"code":1,"message":""}})", kInvalid, nullptr, true},
      {R"({"jsonrpc":"2.0","id":true,"error":{"code":1,"message":""}})", kInvalid, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Message m = classify(Json::parse(c.text));
    ASSERT_EQ(m.index(), c.kind);
    std::visit(
        [&](const auto& message) {
          using T = std::decay_t<decltype(message)>;
          // Notification has no id member, so this check must be left out at compile time. For
          // Invalid it also shows that an id of an unusable type comes back as null.
          if constexpr (!std::is_same_v<T, Notification>) {
            EXPECT_EQ(message.id.value, c.id);
          }
          if constexpr (std::is_same_v<T, Invalid>) {
            EXPECT_EQ(message.response, c.response);
            // The wording is left open here; an invalid message just has to give some reason.
            EXPECT_FALSE(message.message.empty());
          }
        },
        m);
  }
}

TEST(JsonRpcClassify, KeepsParamsResultsAndErrorData) {
  // std::get throws if classify() chose another kind, which fails the test, so no separate check
  // of the kind is needed.
  auto request =
      std::get<Request>(classify(Json::parse(R"({"jsonrpc":"2.0","id":1,"method":"a/b","params":{"x":[1,2]}})")));
  EXPECT_EQ(request.method, "a/b");
  EXPECT_EQ(request.params, Json::parse(R"({"x":[1,2]})"));
  auto answer = std::get<Response>(classify(Json::parse(R"({"jsonrpc":"2.0","id":1,"result":{"b":2,"a":1}})")));
  // Compared as text with b before a, so that sorting the keys would show.
  EXPECT_EQ(to_text(answer.result), R"({"b":2,"a":1})") << "key order is kept";
  auto failed = std::get<ErrorResponse>(classify(
      Json::parse(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32800,"message":"cancelled","data":{"k":1}}})")));
  EXPECT_EQ(failed.error.code, -32800);
  EXPECT_EQ(failed.error.message, "cancelled");
  EXPECT_EQ(failed.error.data, Json::parse(R"({"k":1})"));
  auto plain =
      std::get<ErrorResponse>(classify(Json::parse(R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"m"}})")));
  // Absent data is an empty optional, not a JSON null.
  EXPECT_FALSE(plain.error.data.has_value());
}

TEST(JsonRpcIds, KeysTellEveryJsonTypeApart) {
  // The library's own comparison holds 1 and 1.0 equal, so equality of ids has to look at the type
  // as well as the number. Each id here may equal only itself.
  const Json ids[] = {Json("1"), Json(1), Json(1.0), Json(nullptr), Json(true), Json::array({1}), Json::object()};
  for (std::size_t i = 0; i < std::size(ids); ++i)
    for (std::size_t j = 0; j < std::size(ids); ++j)
      EXPECT_EQ(Id{ids[i]} == Id{ids[j]}, i == j) << ids[i].dump() << " vs " << ids[j].dump();
  // Json(1) is stored as a signed integer and a parsed 1 as an unsigned one; both must give the
  // same key, or an answer could not be matched to its request.
  EXPECT_EQ(Id{Json(1)}.key(), Id{Json::parse("1")}.key());
  EXPECT_EQ(Id{Json(std::uint64_t{1})}, Id{Json(std::int64_t{1})}) << "the same integer, however it was stored";
}

TEST(JsonRpcParse, NeverThrowsOnBadTextAndBoundsNesting) {
  // The last two texts exceed the 256 levels as well. The array of 10,000 levels is well-formed,
  // but its top level is no object that could hold an id, so it too ends as a ParseFailure and not
  // as an Invalid message.
  const std::string bad[] = {"",
                             "{",
                             "nul",
                             "\xff",
                             "[1,]",
                             R"({"a":"\ud800\u12"})",
                             std::string(10'000, '[') + std::string(10'000, ']'),
                             std::string(1'000'000, '{')};
  for (const auto& text : bad) {
    auto parsed = parse(text, 256);
    ASSERT_TRUE(std::holds_alternative<ParseFailure>(parsed)) << text.substr(0, 20);
    EXPECT_TRUE(std::get<ParseFailure>(parsed).message.starts_with("Parse error: ")) << text.substr(0, 20);
  }
  // The outer object is one level and the arrays are ten, eleven in all: one too many for a bound
  // of 10, and just within a bound of 11.
  std::string deep = R"({"jsonrpc":"2.0","method":"m","params":)" + std::string(10, '[') + std::string(10, ']') + "}";
  const Parsed refused = parse(deep, 10);
  ASSERT_TRUE(std::holds_alternative<Message>(refused));
  EXPECT_EQ(std::get<Message>(refused).index(), kInvalid) << "refused, but as the message it is";
  EXPECT_EQ(std::get<Message>(parse(deep, 11)).index(), kNotification);
  // Brackets inside strings are text, not nesting.
  std::string in_string = R"({"jsonrpc":"2.0","method":")" + std::string(1000, '[') + R"("})";
  // Only the object itself counts here, one level against a bound of 2, whatever the 1000 brackets
  // in the method name.
  EXPECT_TRUE(std::holds_alternative<Message>(parse(in_string, 2)));
}

TEST(JsonRpcParse, AMessageTooDeepToParseIsRefusedUnderTheIdAtItsTopLevel) {
  // 300 levels exceed the bound of 256 by themselves, so where the id stands, before or after
  // them, makes no difference to the depth.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::string unclosed(300, '{');
  struct Case {
    std::string text;
    bool message;  // else a parse failure: no message can be read from the text
    Json id = nullptr;
    bool response = false;
  };
  // A complete object gives an Invalid message, with a null id if it has no usable one. Text that
  // is unclosed, has a stray comma or goes on after the object gives a ParseFailure, even though
  // an id of 7 stands near its start. So the id counts only once the whole text has been seen to
  // be well-formed.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"m","params":{"a":)" + deep + "}}", true, 7},
      {R"({"params":)" + deep + R"(,"id":"x","method":"m"})", true, "x"},
      {R"({"id":1,"params":)" + deep + R"(,"id":"last","method":"m"})", true, "last"},
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"m","params":)" + deep + "}", true,
       std::numeric_limits<std::uint64_t>::max()},
      {R"({"jsonrpc":"2.0","id":-3,"method":"m","params":)" + deep + "}", true, -3},
      // what the parser would not keep as an id is none here either
      {R"({"jsonrpc":"2.0","id":-0,"method":"m","params":)" + deep + "}", true, nullptr},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"m","params":)" + deep + "}", true, nullptr},
      {R"({"jsonrpc":"2.0","id":)" + deep + R"(,"method":"m"})", true, nullptr},
      {R"({"jsonrpc":"2.0","method":"m","params":)" + deep + "}", true, nullptr},
      // an answer is never answered
      {R"({"jsonrpc":"2.0","id":3,"result":)" + deep + "}", true, 3, true},
      // not one JSON value: no id can be trusted
      {R"({"jsonrpc":"2.0","id":7,"method":"m","params":)" + unclosed, false},
      {R"({"jsonrpc":"2.0","id":7,"method":"m","params":)" + deep + "} x", false},
      {R"({"jsonrpc":"2.0","id":7,"method":"m","params":)" + deep + ",}", false},
      {deep, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const Parsed parsed = parse(c.text, 256);
    // The failure names the depth even for texts that are also malformed, such as the one followed
    // by x.
    if (!c.message) {
      ASSERT_TRUE(std::holds_alternative<ParseFailure>(parsed));
      EXPECT_EQ(std::get<ParseFailure>(parsed).message, "Parse error: JSON nested deeper than 256 levels");
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Message>(parsed));
    // get_if gives null for any other kind, and the assertion below stops the test before the
    // pointer is used.
    const auto* invalid = std::get_if<Invalid>(&std::get<Message>(parsed));
    ASSERT_NE(invalid, nullptr);
    // Keys are compared, not JSON values, so the type of the id has to match too: a 7 kept as 7.0
    // would fail here.
    EXPECT_EQ(invalid->id.key(), Id{c.id}.key());
    EXPECT_EQ(invalid->response, c.response);
    EXPECT_EQ(invalid->message, "Invalid Request: the message is nested deeper than 256 levels");
  }
}

TEST(JsonRpcParse, ANumberPastADoubleIsReadSoTheRequestKeepsItsId) {
  const Parsed parsed = parse(R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"n":1e400}})");
  ASSERT_TRUE(std::holds_alternative<Message>(parsed));
  // Had the large number made the message invalid, std::get would throw here and the id would not
  // be reached.
  const auto& request = std::get<Request>(std::get<Message>(parsed));
  EXPECT_EQ(request.id.value, 5);
  EXPECT_EQ(request.params["n"], std::numeric_limits<double>::infinity());
  // As an id it is a floating-point number, which no request may carry.
  const Parsed as_id = parse(R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})");
  EXPECT_EQ(std::get<Message>(as_id).index(), kInvalid);
}

TEST(JsonRpcParse, ARawNulByteMakesTheWholeTextUnreadable) {
  using namespace std::string_literals;
  // The text after a NUL outside a string is never dropped unread: the whole text is refused.
  const std::string texts[] = {
      R"({"jsonrpc":"2.0","id":2,"method":"m"})"s + "\0"s + R"({"jsonrpc":"2.0","id":3,"method":"m"} junk)",
      R"({"jsonrpc":"2.0","id":2,"method":"m"} )"s + "\0"s,
      R"([{"jsonrpc":"2.0","id":2,"method":"m"}])"s + "\0"s + "]",
      R"({"jsonrpc":"2.0","id":2,"method":"m)"s + "\0"s + R"("})",
  };
  // The s suffix on each "\0" keeps the NUL in the text; a plain literal would add nothing. The
  // cases put it between two messages, at the very end, inside a batch and inside a string.
  for (const auto& text : texts) {
    auto parsed = parse(text);
    ASSERT_TRUE(std::holds_alternative<ParseFailure>(parsed)) << text;
    // The words are the same wherever the NUL stands, and no id is reported although the first
    // text begins with a complete request.
    EXPECT_EQ(std::get<ParseFailure>(parsed).message, "Parse error: the text is not valid JSON");
  }
}

// CPU time of the calling thread alone, so waiting for a busy machine does not count. Only the
// difference between two readings taken on the same thread means anything.
double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  // Whole seconds plus nanoseconds as a fraction: 1 s and 500,000,000 ns give 1.5.
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(JsonRpcParse, AnObjectOfManyKeysIsReadInTimeLinearInItsSize) {
  // About a tenth of a second; a parser that scans an object's keys for each new key spends minutes.
  constexpr int kKeys = 200'000;
  std::string text = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"run_script","arguments":{)";
  // Writes "k0":0,"k1":1 and so on; only the first key goes without a comma.
  for (int i = 0; i < kKeys; ++i) text += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  // Repeats k7 at the far end, so 200,001 members are written but 200,000 keys remain. The three
  // braces close arguments, params and the message.
  text += R"(,"k7":"last"}}})";
  // Taken after the text is built, so that only parse() is measured.
  const double start = thread_cpu_seconds();
  auto parsed = parse(text);
  const double spent = thread_cpu_seconds() - start;
  ASSERT_TRUE(std::holds_alternative<Message>(parsed));
  const auto& request = std::get<Request>(std::get<Message>(parsed));
  const Json& arguments = request.params["arguments"];
  ASSERT_EQ(arguments.size(), std::size_t{kKeys});
  EXPECT_EQ(arguments.begin().key(), "k0");
  EXPECT_EQ(std::prev(arguments.end()).key(), "k199999") << "keys keep their order";
  EXPECT_EQ(arguments["k7"], "last") << "a repeated key takes its last value in its first place";
  // Comparing each new key with all earlier ones would take about 20 billion comparisons (200,000
  // squared, halved), far beyond this limit, while a linear read leaves it ample room. The factor
  // widens the limit for builds slowed by sanitizers.
  EXPECT_LT(spent, 5.0 * test::kSanitizerSlowdown) << "CPU seconds to read " << text.size() << " bytes";
}

TEST(JsonRpcParse, AnArrayIsABatchOfClassifiedMembers) {
  // The bare 3 is no message, yet it keeps its place as an Invalid member and does not spoil its
  // neighbours.
  auto parsed = parse(R"([{"jsonrpc":"2.0","method":"a"},3,{"jsonrpc":"2.0","id":1,"result":2}])");
  ASSERT_TRUE(std::holds_alternative<Batch>(parsed));
  const auto& messages = std::get<Batch>(parsed).messages;
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].index(), kNotification);
  EXPECT_EQ(messages[1].index(), kInvalid);
  EXPECT_EQ(messages[2].index(), kResponse);
  // An empty array is still a Batch, one without messages, so a caller has to expect a batch with
  // nothing in it.
  EXPECT_TRUE(std::get<Batch>(parse("[]")).messages.empty());
}

TEST(JsonRpcSerialise, WritesEachKindInItsFormAndReadsItBack) {
  struct Case {
    Message message;
    std::string text;
  };
  // Null params are left out of the text, but a null result is written: without a result or an
  // error, the message would not read back as an answer.
  const Case cases[] = {
      {Request{Id{Json(7)}, "tools/call", Json::parse(R"({"name":"x"})")},
       R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"x"}})"},
      {Request{Id{Json("s")}, "shutdown", nullptr}, R"({"jsonrpc":"2.0","id":"s","method":"shutdown"})"},
      {Notification{"exit", nullptr}, R"({"jsonrpc":"2.0","method":"exit"})"},
      {Notification{"n", Json::array({1})}, R"({"jsonrpc":"2.0","method":"n","params":[1]})"},
      {Response{Id{Json(std::numeric_limits<std::uint64_t>::max())}, Json::object()},
       R"({"jsonrpc":"2.0","id":18446744073709551615,"result":{}})"},
      {Response{Id{Json(1)}, nullptr}, R"({"jsonrpc":"2.0","id":1,"result":null})"},
      {ErrorResponse{Id{nullptr}, Error{kParseError, "Parse error", std::nullopt}},
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {ErrorResponse{Id{Json(2)}, Error{-32022, "Unsupported", Json::parse(R"({"supported":["a"]})")}},
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32022,"message":"Unsupported","data":{"supported":["a"]}}})"},
  };
  for (const auto& c : cases) {
    std::string text = std::visit(
        [](const auto& m) -> std::string {
          // Invalid gets its own branch so that to_json() is not instantiated for it; no case
          // holds one.
          if constexpr (std::is_same_v<std::decay_t<decltype(m)>, Invalid>) return "";
          else return to_text(to_json(m));
        },
        c.message);
    EXPECT_EQ(text, c.text);
    auto back = parse(text);
    ASSERT_TRUE(std::holds_alternative<Message>(back)) << text;
    const Message& read = std::get<Message>(back);
    ASSERT_EQ(read.index(), c.message.index()) << text;
    // Visits the original message to learn its type T, then takes the same alternative from the
    // one read back, which the index check above guarantees is there. Writing that one out again
    // and comparing the text covers all its fields at once.
    std::visit(
        [&](const auto& m) {
          using T = std::decay_t<decltype(m)>;
          if constexpr (!std::is_same_v<T, Invalid>) {
            EXPECT_EQ(to_text(to_json(std::get<T>(read))), text);
          }
        },
        c.message);
  }
}

TEST(JsonRpcSerialise, TextIsOneLineAndSurvivesInvalidUtf8) {
  // The raw string holds two bytes that can never occur in UTF-8. Each becomes one U+FFFD, which
  // is why two are expected below, while the line breaks must be escaped in the text and come back
  // unchanged.
  Json message = to_json(Response{Id{Json(1)}, Json{{"text", "a\nb\r\u2028c"}, {"raw", std::string("\xff\xfe")}}});
  std::string text = to_text(message);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  Json back = Json::parse(text);
  EXPECT_EQ(back["result"]["text"], "a\nb\r\u2028c");
  EXPECT_EQ(back["result"]["raw"], "\ufffd\ufffd");
}

}  // namespace
}  // namespace zephrin::core::jsonrpc
