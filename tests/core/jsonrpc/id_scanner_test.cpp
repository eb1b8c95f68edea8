#include "core/jsonrpc/id_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "core/json/json.h"

namespace zephrin::core::jsonrpc {
namespace {

/// The id `text` yields when fed in pieces of `piece` bytes.
Json scanned_id(const std::string& text, std::size_t piece) {
  IdScanner scanner;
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
      {R"({"id":")" + filler + R"("})", nullptr},
      // not the top-level id
      {R"({"params":{"id":5}})", nullptr},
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
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::max<std::size_t>(c.text.size(), 1)}) {
      EXPECT_EQ(json::to_text(scanned_id(c.text, piece)), json::to_text(c.id)) << c.text << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace zephrin::core::jsonrpc
