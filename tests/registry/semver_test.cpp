/*
 * Checks the version parser and its two comparers against fixed tables. The first test asks only
 * whether each text is accepted, not what it parses to. The second parses a list written in
 * ascending order and compares every position with every other, so the list itself is the expected
 * result; two further checks cover what its order cannot show.
 */
#include "registry/semver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zephrin::registry {
namespace {

// The pairs around a limit matter most. 18446744073709551615 is the largest 64-bit number and
// passes, one more fails. A leading zero is refused in a core number (01.0.0) and in a numeric
// pre-release part (1.0.0-01), yet kept in build metadata (build.01).
TEST(ParseSemver, AcceptsTheStandardsGrammarOnly) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"0.0.0", true},
      {"1.2.3", true},
      {"10.20.30", true},
      {"1.0.0-alpha", true},
      {"1.0.0-alpha.1", true},
      {"1.0.0-0.3.7", true},
      {"1.0.0-x-y-z.--", true},
      {"1.0.0+build.01", true},
      {"1.0.0-rc.1+sha.5114f85", true},
      {"18446744073709551615.0.0", true},
      {"18446744073709551616.0.0", false},
      {"1.0", false},
      {"1", false},
      {"1.0.0.0", false},
      {"01.0.0", false},
      {"1.02.0", false},
      {"1.0.0-01", false},
      {"1.0.0-", false},
      {"1.0.0+", false},
      {"1.0.0-a..b", false},
      {"1.0.0+a..b", false},
      {"1.0.0-a_b", false},
      {"v1.0.0", false},
      {" 1.0.0", false},
      {"1.0.0 ", false},
      {"latest", false},
      {"", false},
      {"1.-1.0", false},
      {"1.0.0-\xC3\xA9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.valid) << c.text;
}

// Sorting by the comparer gives the order that the standard's precedence example lists.
TEST(CompareSemver, FollowsPrecedenceThenBuildMetadata) {
  // Must stay strictly ascending without duplicates, since two equal entries would be expected to
  // differ. Numeric parts sort by value (beta.2 before beta.11) and before words; 1.0.0+1 precedes
  // 1.0.0+01, so equal numbers still get an order.
  const std::vector<std::string> ascending = {
      "0.9.7",      "1.0.0-0",      "1.0.0-2",       "1.0.0-10",   "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",       "1.0.0+1",       "1.0.0+01",
      "1.0.0+2",    "1.0.0+a",      "1.0.0+a.1",     "1.9.0",      "1.10.0",      "2.0.0",
  };
  std::vector<SemVer> parsed;
  for (const auto& t : ascending) {
    auto v = parse_semver(t);
    // Stops at the first failure, because a skipped entry would shift parsed against ascending.
    ASSERT_TRUE(v) << t;
    parsed.push_back(*v);
  }
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    for (std::size_t j = 0; j < parsed.size(); ++j) {
      // Comparing the indexes gives the expected ordering: 1 against 2 is less, 2 against 1
      // greater, 2 against 2 equal, so both directions are checked.
      EXPECT_EQ(compare_semver(parsed[i], parsed[j]), i <=> j) << ascending[i] << " vs " << ascending[j];
    }
  }
  // Build metadata never changes precedence.
  EXPECT_EQ(compare_precedence(*parse_semver("1.0.0+zzz"), *parse_semver("1.0.0")), std::strong_ordering::equal);
  // Pre-release numbers longer than 64 bits still compare by value.
  EXPECT_EQ(compare_semver(*parse_semver("1.0.0-99999999999999999999"), *parse_semver("1.0.0-100000000000000000000")),
            std::strong_ordering::less);
}

}  // namespace
}  // namespace zephrin::registry
