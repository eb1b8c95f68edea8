/*
 * Pins short_hash to known SHA-256 prefixes of 16 hex digits, and holds the overload for a list of
 * pieces to the same digits as the joined text.
 */
#include "core/hash/short_hash.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zephrin::core {
namespace {

TEST(ShortHash, IsSixteenLowercaseDigitsOfSha256) {
  struct Case {
    std::string text;
    const char* hash;
  };
  const Case cases[] = {
      {"abc", "ba7816bf8f01cfea"},
      {"", "e3b0c44298fc1c14"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb92"},
  };
  for (const auto& c : cases) EXPECT_EQ(short_hash(c.text), c.hash) << c.text.substr(0, 20);

  EXPECT_EQ(short_hash("Hello"), short_hash("Hello"));
  EXPECT_NE(short_hash("Hello"), short_hash("hello"));
  // The explicit length of 2 keeps the leading NUL; built from the literal alone the string would
  // be empty.
  const std::string h = short_hash(std::string("\0\xff", 2));
  EXPECT_EQ(h.size(), 16u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ShortHash, OfPiecesIsTheHashOfThemJoined) {
  const std::string million(1000000, 'a');
  // A view, so that substr below gives views into million and not temporary strings that the
  // pieces would outlive.
  const std::string_view whole = million;
  struct Case {
    std::vector<std::string_view> pieces;
    const char* hash;
  };
  // In the last case the cuts at 63 and 128 leave the first piece one byte short of a block, and
  // the 65 bytes after it fill that block and exactly one more.
  const Case cases[] = {
      {{}, "e3b0c44298fc1c14"},
      {{"", "", ""}, "e3b0c44298fc1c14"},
      {{"a", "bc"}, "ba7816bf8f01cfea"},
      {{"", "abc", ""}, "ba7816bf8f01cfea"},
      // Pieces that end inside and across the digest's 64-byte blocks.
      {{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"}, "248d6a61d20638b8"},
      {{"abcdbcdecdefdefgefghfghighij", "hijkijkljklmklmnlmnomnopnopq"}, "248d6a61d20638b8"},
      {{whole.substr(0, 63), whole.substr(63, 65), whole.substr(128)}, "cdc76e5c9914fb92"},
  };
  for (const auto& c : cases) EXPECT_EQ(short_hash(std::span(c.pieces)), c.hash) << c.pieces.size() << " pieces";
}

}  // namespace
}  // namespace zephrin::core
