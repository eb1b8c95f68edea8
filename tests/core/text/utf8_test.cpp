#include "core/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zephrin::core {
namespace {

// Expected texts are what Rust's String::from_utf8_lossy gives for the same bytes.
struct LossyCase {
  std::string bytes;
  std::string lossy;
  std::size_t chars;
};

const std::string kFffd = "\xEF\xBF\xBD";

const LossyCase kLossyCases[] = {
    {"", "", 0},
    {"plain", "plain", 5},
    {"caf\xC3\xA9", "caf\xC3\xA9", 4},
    {"\xC0\x80", kFffd + kFffd, 2},  // overlong: each byte alone
    {"\xC1\xBF", kFffd + kFffd, 2},
    {"\xE0\x80\x80", kFffd + kFffd + kFffd, 3},  // overlong three-byte form
    {"\xE0\xA0", kFffd, 1},                      // cut short: one replacement
    {"\xE0\xA0\x80", "\xE0\xA0\x80", 1},         // U+0800, the first 3-byte one
    {"\xED\xA0\x80", kFffd + kFffd + kFffd, 3},  // a surrogate
    {"\xED\x9F\xBF", "\xED\x9F\xBF", 1},         // U+D7FF, just below them
    {"\xF0\x8F\xBF\xBF", kFffd + kFffd + kFffd + kFffd, 4},
    {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80", 1},
    {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", 1},             // U+10FFFF
    {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd, 4},  // past U+10FFFF
    {"\xF5\x80", kFffd + kFffd, 2},
    {"\xFF", kFffd, 1},
    {"\x80\x80", kFffd + kFffd, 2},
    {"\xF0\x90\x80X", kFffd + "X", 2},  // the byte that breaks it is kept
    {"a\xC2", "a" + kFffd, 2},
    {"\xE2\x82\xACz\xE2\x82", "\xE2\x82\xACz" + kFffd, 3},
    {std::string(37, 'a') + "\xFF" + std::string(9, 'b'), std::string(37, 'a') + kFffd + std::string(9, 'b'), 47},
};

TEST(Utf8, LossyDecodingReplacesEachMaximalBadPrefixOnce) {
  for (const auto& c : kLossyCases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.lossy);
    EXPECT_EQ(utf8_char_count(c.bytes), c.chars);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.lossy);
    std::string appended = "x";
    EXPECT_EQ(append_utf8_lossy(appended, c.bytes, CutEnd::Replace), 0u);
    EXPECT_EQ(appended, "x" + c.lossy);
  }
}

TEST(Utf8, CharacterLengthFollowsTheStepAskedFor) {
  struct Case {
    std::string bytes;
    std::size_t maximal_prefix;
    std::size_t one_byte;
    bool valid;
    char32_t code_point;
  };
  const Case cases[] = {
      {"A", 1, 1, true, U'A'},
      {"\xC3\xA9!", 2, 2, true, 0xE9},
      {"\xE2\x82\xAC", 3, 3, true, 0x20AC},
      {"\xF0\x9F\x98\x80", 4, 4, true, 0x1F600},
      {"\xE0\xA0"
       "A",
       2, 1, false, kReplacementCharacter},
      {"\xF0\x90\x80", 3, 1, false, kReplacementCharacter},
      {"\xED\xA0\x80", 1, 1, false, kReplacementCharacter},
      {"\x80", 1, 1, false, kReplacementCharacter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const Utf8Char ch = decode_utf8_char(c.bytes);
    EXPECT_EQ(ch.valid, c.valid);
    EXPECT_EQ(ch.code_point, c.code_point);
    EXPECT_EQ(utf8_char_length(c.bytes, IllFormedStep::MaximalPrefix), c.maximal_prefix);
    EXPECT_EQ(utf8_char_length(c.bytes, IllFormedStep::OneByte), c.one_byte);
  }
}

TEST(Utf8, LastCharacterOnlyWhenWellFormedAndEndingAtTheEnd) {
  struct Case {
    std::string bytes;
    std::optional<char32_t> last;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"ab", U'b'},
      {"a\xC3\xA9", 0xE9},
      {"\xF0\x9F\x98\x80", 0x1F600},
      {"a\xC3", std::nullopt},                 // cut short
      {"a\xA9", std::nullopt},                 // a continuation byte without its lead
      {"\xF0\x9F\x98\x80\x80", std::nullopt},  // one continuation too many
      {"\xED\xA0\x80", std::nullopt},          // a surrogate
      {"\xC0\x80", std::nullopt},              // overlong
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const auto last = decode_last_utf8_char(c.bytes);
    ASSERT_EQ(last.has_value(), c.last.has_value());
    if (!last) continue;
    EXPECT_EQ(last->code_point, *c.last);
    EXPECT_EQ(decode_utf8_char(c.bytes.substr(c.bytes.size() - last->length)).code_point, *c.last);
  }
}

TEST(Utf8, HeldCutEndIsLeftForTheNextChunk) {
  struct Case {
    std::string bytes;
    std::string out;
    std::size_t held;
  };
  const Case cases[] = {
      {"ab\xE2\x82", "ab", 2},  // a euro sign cut short: wait for its last byte
      {"ab\xF0", "ab", 1},         {"ab\xE2\x28", "ab" + kFffd + "(", 0},  // broken, not cut: replaced at once
      {"ab\x80", "ab" + kFffd, 0},  // a continuation byte cannot start a character
      {"ab\xF8", "ab" + kFffd, 0},  // nor can a byte outside UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::string out;
    EXPECT_EQ(append_utf8_lossy(out, c.bytes, CutEnd::Hold), c.held);
    EXPECT_EQ(out, c.out);
  }
}

TEST(Utf8, CutNeverSplitsACharacter) {
  struct Case {
    std::string bytes;
    std::size_t limit;
    std::size_t cut;
  };
  const Case cases[] = {
      {"abc", 3, 3},  // fits
      {"abc", 5, 3},
      {"abcd", 3, 3},            // ASCII: cut at the limit
      {"ab\xE2\x82\xAC", 3, 2},  // inside a euro sign: before it
      {"ab\xE2\x82\xAC", 4, 2},
      {"ab\xE2\x82\xACz", 5, 5},    // right after it: kept
      {"\xF0\x9F\x98\x80x", 3, 0},  // nothing fits before the first character
      {"ab\xC3\xA9", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes) + " at " + std::to_string(c.limit));
    EXPECT_EQ(utf8_cut(c.bytes, c.limit), c.cut);
  }
}

TEST(Utf8, AppendEncodesEveryRange) {
  std::string out;
  for (char32_t c :
       {U'\0', U'A', char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    out.clear();
    append_utf8(out, c);
    const Utf8Char back = decode_utf8_char(out);
    EXPECT_TRUE(back.valid) << static_cast<unsigned>(c);
    EXPECT_EQ(back.code_point, c);
    EXPECT_EQ(back.length, out.size());
  }
}

}  // namespace
}  // namespace zephrin::core
