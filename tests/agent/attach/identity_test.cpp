/*
 * Runs pairs of client name and version through ClientIdentity::from and compares both cleaned
 * fields, covering absent input, control characters, outer spaces, the length limits and a byte
 * that is not UTF-8.
 */
#include "agent/attach/identity.h"

#include <gtest/gtest.h>

namespace zephrin::agent {
namespace {

TEST(ClientIdentity, CleansControlsTrimsAndCutsByCharacters) {
  struct Case {
    std::optional<std::string> name, version;
    std::string want_name;
    std::optional<std::string> want_version;
  };
  const std::string seventy(70, 'a');
  // All 70 characters take 140 bytes, and the expected 128 bytes are 64 whole characters; a limit
  // counted in bytes would keep just 32.
  std::string multibyte;  // 64 two-byte characters, then more
  for (int i = 0; i < 70; ++i) multibyte += "\xc3\xa9";
  // A name with nothing left gets the fallback, while a version with nothing left becomes absent.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "unknown agent", std::nullopt},
      {"\x01\x02 \t \x7f", "", "unknown agent", std::nullopt},
      {"\xc2\x85 claude \xe3\x80\x80", "  1.2\x07 ", "claude", "1.2"},  // C1 NEL and ideographic space
      {seventy, "1.0", std::string(64, 'a'), "1.0"},
      {multibyte, std::nullopt, multibyte.substr(0, 128), std::nullopt},
      {"my\x07 agent", std::string(40, '9'), "my agent", std::string(32, '9')},
      // The cut is not trimmed again: a space before the limit stays.
      {std::string(63, 'b') + " c", std::nullopt, std::string(63, 'b') + " ", std::nullopt},
      {"bad \xff byte", std::nullopt, "bad \xef\xbf\xbd byte", std::nullopt},
  };
  for (const Case& c : cases) {
    ClientIdentity identity = ClientIdentity::from(c.name, c.version);
    EXPECT_EQ(identity.name, c.want_name) << c.name.value_or("<none>");
    EXPECT_EQ(identity.version, c.want_version) << c.version.value_or("<none>");
  }
}

}  // namespace
}  // namespace zephrin::agent
