/*
 * Checks how summarize_raw_crate turns a RawCrate into a CrateSummary: which of three version
 * fields becomes the newest version, and how the description is trimmed while the other fields
 * pass through unchanged.
 */
#include "registry/summarize.h"

#include <gtest/gtest.h>

namespace zephrin::registry {
namespace {

using Opt = std::optional<std::string>;

// The fields are tried in the order stable, default, max. Missing, empty and "0.0.0" values are
// passed over, and if none is left the result is empty. The text need not parse as a version:
// "not-a-version" wins over a later "1.0.0".
TEST(SummarizeRawCrate, PicksTheFirstUsableVersionOfThree) {
  struct Case {
    Opt stable, default_version, max;
    std::string newest;
  };
  const Case cases[] = {
      {"1.2.3", "1.0.0", "2.0.0-rc.1", "1.2.3"},
      {std::nullopt, "1.1.0", "2.0.0-rc.1", "1.1.0"},
      {"", "1.1.0", "2.0.0", "1.1.0"},
      {"0.0.0", std::nullopt, "2.0.0-rc.1", "2.0.0-rc.1"},
      {"0.0.0", "", "0.0.0", ""},
      {std::nullopt, std::nullopt, std::nullopt, ""},
      {"not-a-version", "1.0.0", std::nullopt, "not-a-version"},
  };
  for (const auto& c : cases) {
    RawCrate raw;
    raw.name = "x";
    raw.max_stable_version = c.stable;
    raw.default_version = c.default_version;
    raw.max_version = c.max;
    EXPECT_EQ(summarize_raw_crate(raw).newest_version, c.newest);
  }
}

TEST(SummarizeRawCrate, TrimsTheDescriptionAndMovesTheRest) {
  RawCrate raw{"serde",
               "1.0.0",
               std::nullopt,
               std::nullopt,
               "\n  A  framework \xE3\x80\x80\r\n",
               42,
               7,
               "https://docs",
               "https://repo",
               std::nullopt,
               "2024-01-01T00:00:00Z",
               true};
  // The bytes E3 80 80 are the ideographic space U+3000, so trimming must know Unicode spaces; the
  // double space inside the text stays.
  const CrateSummary s = summarize_raw_crate(raw);
  EXPECT_EQ(s, (CrateSummary{"serde", "1.0.0", "A  framework", 42, 7, "https://docs", "https://repo", std::nullopt,
                             "2024-01-01T00:00:00Z", true}));
  // Text made of whitespace alone gives no description, not an empty one.
  raw.description = " \t\n ";
  EXPECT_FALSE(summarize_raw_crate(raw).description);
}

}  // namespace
}  // namespace zephrin::registry
