/*
 * Reads literal texts with JsonCursor and checks the tokens, offsets and failure words it gives.
 * For an array or object, value() returns just the opening token; the caller then walks the
 * members with next_key() and value(), or hands the token to skip_rest() to pass over what is
 * left. expect_end() comes last and refuses anything after the value. Each call can fail, so its
 * result is tested before the cursor is used again.
 */
#include "core/json/json_cursor.h"

#include <gtest/gtest.h>

#include <string>

namespace zephrin::core::json {
namespace {

// Reads one whole value with the cursor and then the end of the text.
Result<void, JsonFailure> read_whole(std::string_view text) {
  JsonCursor c(text);
  auto t = c.value();
  // The error is wrapped anew because value() and this function have different result types; a
  // failed skip_rest() can be returned as it is.
  if (!t) return std::unexpected(t.error());
  if (auto r = c.skip_rest(*t); !r) return r;
  return c.expect_end();
}

TEST(JsonCursor, FailuresNameWhatWasWrongAndWhereReadingStopped) {
  struct Case {
    std::string text;
    std::string description;
    // Bytes read when the failure was found, the offending one included: "[1 2]" fails at 4,
    // having read the 2. An EOF failure stands at the length of the text, as "nul" does at 3.
    std::size_t offset;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value", 0},
      {"  ", "EOF while parsing a value", 2},
      {"x", "expected value", 1},
      {"nul", "EOF while parsing a value", 3},
      {"nulx", "expected ident", 4},
      {"-", "EOF while parsing a value", 1},
      {"-x", "invalid number", 2},
      {"01", "invalid number", 2},
      {"1.", "EOF while parsing a value", 2},
      {"1.e5", "invalid number", 3},
      {"1e+", "EOF while parsing a value", 3},
      {"\"abc", "EOF while parsing a string", 4},
      {"\"a\\q\"", "invalid escape", 4},
      {"\"\\u12\"", "invalid escape", 6},
      {"\"\\u12", "EOF while parsing a string", 5},
      {"\"\\ud800\\u12\"", "invalid escape", 12},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", 3},
      // Raw bytes in a string must be well-formed UTF-8; the offset counts the bad byte as read.
      {"\"ab\xC0\x80\"", "invalid UTF-8 in string", 4},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in string", 2},
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in string", 2},
      {"\"\xE2\x82\"", "invalid UTF-8 in string", 2},
      {"\"\xE2\x82", "invalid UTF-8 in string", 2},
      {"\"\x80\"", "invalid UTF-8 in string", 2},
      {"[1,]", "trailing comma", 4},
      {"[1 2]", "expected `,` or `]`", 4},
      {"[", "EOF while parsing a list", 1},
      {"{\"a\":1,}", "trailing comma", 8},
      {"{\"a\" 1}", "expected `:`", 6},
      {"{1:2}", "key must be a string", 2},
      {"{\"a\":1", "EOF while parsing an object", 6},
      {"{} {}", "trailing characters", 4},
      // Appended in place: g++ 12 false warning: see ARCHITECTURE.md.
      {std::string(81, '[').append("]"), "EOF while parsing a list", 82},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    auto r = read_whole(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().description, c.description);
    EXPECT_EQ(r.error().offset, c.offset);
  }
}

TEST(JsonCursor, ScalarsKeepTheirTextAndKind) {
  struct Case {
    std::string text;
    TokenKind kind;
    // Decoded for a string, exactly as written for a number, and empty for true and null.
    std::string token_text;
    // Tells how a number is written, not what it is worth: 1E+2 is a whole number but has an
    // exponent, so this is false.
    bool integer;
  };
  const Case cases[] = {
      {"-0", TokenKind::Number, "-0", true},
      {"12", TokenKind::Number, "12", true},
      {"1.50", TokenKind::Number, "1.50", false},  // as written, not normalised
      {"1E+2", TokenKind::Number, "1E+2", false},
      {"\"a\\u00e9\\ud83d\\ude00\\/\"", TokenKind::String, "a\xC3\xA9\xF0\x9F\x98\x80/", false},
      // Hex digits of either case, as RFC 8259 has them (settings.json written by other tools).
      {"\"\\u00C9\\uD83D\\uDE00\\u00aA\"", TokenKind::String, "\xC3\x89\xF0\x9F\x98\x80\xC2\xAA", false},
      {"\"\xF0\x9F\x98\x80 \xE2\x82\xAC\"", TokenKind::String, "\xF0\x9F\x98\x80 \xE2\x82\xAC", false},
      {" true", TokenKind::Bool, "", false},
      {"null", TokenKind::Null, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    JsonCursor cursor(c.text);
    auto t = cursor.value();
    ASSERT_TRUE(t.has_value()) << t.error().description;
    EXPECT_EQ(t->kind, c.kind);
    EXPECT_EQ(t->text, c.token_text);
    EXPECT_EQ(t->integer, c.integer);
    // No case has anything after its token, so a cursor that stops right behind the token is at
    // the end of the text.
    EXPECT_EQ(cursor.offset(), c.text.size());
  }
}

TEST(JsonCursor, WalksObjectsAndArraysMemberByMember) {
  const std::string text = R"({"a": [1, {"deep": [[], {}]}], "b" : true})";
  JsonCursor c(text);
  auto open = c.value();
  ASSERT_TRUE(open.has_value());
  ASSERT_EQ(open->kind, TokenKind::ObjectStart);

  // The argument is true for the first key after the opening brace, which has no comma before it,
  // and false for later ones. The result has two layers: the outer one reports a failure, the
  // inner one is empty when the object has ended.
  auto a = c.next_key(true);
  ASSERT_TRUE(a.has_value() && a->has_value());
  EXPECT_EQ(**a, "a");
  EXPECT_EQ(c.key_end(), 4u);  // just after the key's closing quote
  auto list = c.value();
  ASSERT_TRUE(list.has_value());
  ASSERT_TRUE(c.skip_rest(*list).has_value());  // the whole array, nested values included
  // skip_rest() stops before the comma, which is left for next_key(false) to take.
  EXPECT_EQ(text.substr(c.offset(), 2), ", ");

  auto b = c.next_key(false);
  ASSERT_TRUE(b.has_value() && b->has_value());
  EXPECT_EQ(**b, "b");
  auto flag = c.value();
  ASSERT_TRUE(flag.has_value());
  EXPECT_TRUE(flag->boolean);

  // An empty key also means that the closing brace has been read, so expect_end() can follow
  // directly.
  auto end = c.next_key(false);
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
  EXPECT_TRUE(c.expect_end().has_value());
}

TEST(JsonCursor, SkipsNestingOfAnyDepthWithoutRecursion) {
  constexpr std::size_t kDepth = 1'000'000;
  std::string text;
  // Even levels open an array and odd ones an object whose key k holds the next level. The closing
  // loop sees i from kDepth - 1 down to 0, so each level gets the closer that matches it. A call
  // per level would run out of stack at this depth.
  for (std::size_t i = 0; i < kDepth; ++i) text += i % 2 ? "{\"k\":" : "[";
  text += "0";
  for (std::size_t i = kDepth; i-- > 0;) text += i % 2 ? "}" : "]";
  EXPECT_TRUE(read_whole(text).has_value());
}

}  // namespace
}  // namespace zephrin::core::json
