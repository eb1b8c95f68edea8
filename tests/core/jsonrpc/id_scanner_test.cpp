#include "core/jsonrpc/id_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "core/json/json.h"

namespace zephrin::core::jsonrpc {
namespace {

/// The id `text` yields when fed in pieces of `piece` bytes, keeping up to `max_bytes`.
Json scanned_id(const std::string& text, std::size_t piece, std::size_t max_bytes = 1024) {
  IdScanner scanner(max_bytes);
  for (std::size_t at = 0; at < text.size(); at += piece) scanner.feed(std::string_view(text).substr(at, piece));
  return scanner.id().value;
}

TEST(JsonRpcIdScanner, FindsTheTopLevelIdOfOneObjectAlone) {
  struct Case {
    std::string text;
    Json id;
  };
  const std::string filler(300, 'x');
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"m"})", 7},
      {R"(  { "id" : -12 , "method":"m"}  )", -12},
      {R"({"id":18446744073709551615})", std::numeric_limits<std::uint64_t>::max()},
      {R"({"id":"a\"b\\c\u00e9\n"})", "a\"b\\c\xc3\xa9\n"},
      {R"({"\u0069d":"escaped key"})", "escaped key"},
      {R"({"params":{"text":")" + filler + R"("},"id":"after"})", "after"},
      {R"({"id":"before","params":{"text":")" + filler + R"("}})", "before"},
      {"{\"id\":1,\"x\":2}\r", 1},
      // the last "id" counts, even one no request may carry
      {R"({"id":1,"method":"m","id":2})", 2},
      {R"({"id":1,"id":null})", nullptr},
      {R"({"id":1,"id":{"id":3}})", nullptr},
      // not an id a request may carry
      {R"({"id":1.5})", nullptr},
      {R"({"id":-0})", nullptr},
      {R"({"id":1e3})", nullptr},
      {R"({"id":99999999999999999999})", nullptr},
      {R"({"id":true})", nullptr},
      {R"({"id":")" + filler + R"("})", filler},
      {R"({"id":"\ud800\u0041"})",
       "\xEF\xBF\xBD"
       "A"},
      {"\xEF\xBB\xBF{\"id\":3}", 3},
      // not the top-level id: commas inside nested values are not the top level's
      {R"({"params":{"id":5}})", nullptr},
      {R"({"id":1,"params":{"a":1,"id":5}})", 1},
      {R"({"params":{"a":1,"id":5}})", nullptr},
      {R"({"params":[1,{"id":5}],"x":[{"a":1,"id":6}]})", nullptr},
      {R"({"params":{"a":[1,2],"b":{"c":"d","id":5}},"id":7})", 7},
      {R"({"params":[{"id":5}]})", nullptr},
      {R"({"text":"\"id\":5"})", nullptr},
      {R"({"text":"\\","id2":5})", nullptr},
      {R"({"idx":5})", nullptr},
      // not one object
      {R"([{"id":5}])", nullptr},
      {R"(x{"id":5})", nullptr},
      {R"({"id":5})"
       "x",
       nullptr},
      {R"({"id":5} {"id":6})", nullptr},
      {R"({"id":5,"params":{"a":1})", nullptr},
      {R"({"id":5])", nullptr},
      {R"({"id" 5})", nullptr},
      {R"({5:"id"})", nullptr},
      {"", nullptr},
      {R"({"id":1 2})", nullptr},
      {R"({"id":1,})", nullptr},
      {R"({"id":1,"a":01})", nullptr},
      {R"({"id":1,"a":[1,}]})", nullptr},
      {R"({"id":1,"a":"\q"})", nullptr},
      {"{\"id\":1,\"a\":\"\xC0\x80\"}", nullptr},
      {"{\"id\":1,\"a\":\"\x01\"}", nullptr},
      {std::string("{\"id\":1}") + '\0', nullptr},
      {"\xEF\xBB{\"id\":3}", nullptr},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::max<std::size_t>(c.text.size(), 1)}) {
      EXPECT_EQ(json::to_text(scanned_id(c.text, piece)), json::to_text(c.id)) << c.text << " in pieces of " << piece;
    }
  }
}

// Whether a message is an answer is told by its top level's own keys, never by those of its values.
TEST(JsonRpcIdScanner, NamesOnlyTheKeysOfTheTopLevel) {
  struct Case {
    std::string text;
    bool method;
    bool result_or_error;
  };
  const Case cases[] = {
      {R"({"method":"m","id":1})", true, false},       {R"({"params":{"a":1,"method":"m","result":1}})", false, false},
      {R"({"params":[1,{"error":1}]})", false, false}, {R"({"id":1,"result":{"a":1,"method":1}})", false, true},
      {R"({"\u006dethod":1,"error":{}})", true, true},
  };
  for (const auto& c : cases) {
    IdScanner scanner(1024);
    scanner.feed(c.text);
    ASSERT_TRUE(scanner.is_object()) << c.text;
    EXPECT_EQ(scanner.has_method(), c.method) << c.text;
    EXPECT_EQ(scanner.has_result_or_error(), c.result_or_error) << c.text;
  }
}

// What is kept is bounded: an id or a nesting longer than the bound reads as no id, one within it
// is read.
TEST(JsonRpcIdScanner, KeepsAtMostItsBound) {
  const std::string id(100, 'i');
  EXPECT_EQ(scanned_id(R"({"id":")" + id + R"("})", 7, 102), id);
  EXPECT_EQ(scanned_id(R"({"id":")" + id + R"("})", 7, 101), nullptr);
  const std::string deep = R"({"id":1,"a":)" + std::string(50, '[') + std::string(50, ']') + "}";
  EXPECT_EQ(scanned_id(deep, 7, 51), 1);
  EXPECT_EQ(scanned_id(deep, 7, 50), nullptr);
}

}  // namespace
}  // namespace zephrin::core::jsonrpc
