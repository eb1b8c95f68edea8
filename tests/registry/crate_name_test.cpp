#include "registry/crate_name.h"

#include <gtest/gtest.h>

#include <string>

namespace zephrin::registry {
namespace {

TEST(ValidateCrateName, AcceptsOnlyShortAsciiNamesThatStartWithALetterOrDigit) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"abc", true},
      {"abc_def", true},
      {"abc-def", true},
      {"a", true},
      {"7z", true},
      {"Serde_JSON", true},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
      {"", false},
      {"-abc", false},
      {"_abc", false},
      {"a b", false},
      {"a.b", false},
      {"a/b", false},
      {"caf\xC3\xA9", false},
      {"..", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    const auto r = validate_crate_name(c.name);
    EXPECT_EQ(r.has_value(), c.valid) << testing::PrintToString(c.name);
    if (!r) {
      // The error carries the name exactly as it was passed in.
      const auto* invalid = r.error().get_if<CratesError::InvalidName>();
      ASSERT_NE(invalid, nullptr);
      EXPECT_EQ(invalid->name, c.name);
      EXPECT_EQ(r.error().text(), "`" + c.name + "` is not a valid crate name");
    }
  }
}

TEST(NormalizeCrateName, LowersAsciiAndTurnsUnderscoresIntoHyphens) {
  EXPECT_EQ(normalize_crate_name("Abc_Def_JSON"), "abc-def-json");
  EXPECT_EQ(normalize_crate_name("plain-name9"), "plain-name9");
  EXPECT_EQ(normalize_crate_name("Foo_Bar"), normalize_crate_name("foo-bar"));
}

}  // namespace
}  // namespace zephrin::registry
