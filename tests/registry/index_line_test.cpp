/*
 * Checks the reader that turns one JSON index line into a record, and the function that picks the
 * newest of several versions. The reader takes an object with named keys or an array with values
 * by position, and reports a failure as text with its line and column. The picker takes a
 * predicate, so callers decide whether yanked or pre-release versions count, while it ignores
 * numbers that are not valid versions.
 */
#include "registry/index_line.h"

#include <gtest/gtest.h>

namespace zephrin::registry {
namespace {

TEST(ReadIndexLine, ReadsTheSevenKeysWithTheirDefaults) {
  // Only `vers` is required. The last three fields stay absent instead of becoming empty, so "not
  // given" can be told from "given but empty".
  auto only = read_index_line(R"({"vers":"1.0.0"})");
  ASSERT_TRUE(only) << only.error();
  EXPECT_EQ(only->vers, "1.0.0");
  EXPECT_FALSE(only->yanked);
  EXPECT_TRUE(only->deps.empty());
  EXPECT_TRUE(only->features.empty());
  EXPECT_FALSE(only->features2);
  EXPECT_FALSE(only->rust_version);
  EXPECT_FALSE(only->pubtime);

  // The dependencies mix both forms: `["log"]` stops after the name and leaves `optional` false,
  // while `["rand",true]` sets it by position. Keys the record does not use, such as `cksum` and
  // `links`, are skipped.
  auto full = read_index_line(
      R"({"name":"x","vers":"2.0.0","deps":[{"name":"serde","req":"^1","features":["derive"],"optional":true,)"
      R"("default_features":true,"target":null,"kind":"normal"},["log"],["rand",true]],"cksum":"ab12",)"
      R"("features":{"a":["x"],"a":["y"]},"features2":{"b":["dep:serde"]},"yanked":true,"links":null,)"
      R"("v":2,"rust_version":null,"pubtime":"2024-01-01T00:00:00Z"})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_TRUE(full->yanked);
  ASSERT_EQ(full->deps.size(), 3u);
  EXPECT_EQ(full->deps[0].name, "serde");
  EXPECT_TRUE(full->deps[0].optional);
  EXPECT_EQ(full->deps[1].name, "log");
  EXPECT_FALSE(full->deps[1].optional);
  EXPECT_TRUE(full->deps[2].optional);
  EXPECT_EQ(full->features, (FeatureMap{{"a", {"y"}}}));  // a name given twice keeps the later list
  EXPECT_EQ(full->features2, (FeatureMap{{"b", {"dep:serde"}}}));
  // An explicit null reads the same as an absent key here.
  EXPECT_FALSE(full->rust_version);
  EXPECT_EQ(full->pubtime, "2024-01-01T00:00:00Z");

  auto array = read_index_line(R"(["0.1.0"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->vers, "0.1.0");
}

// Null is refused for fields that have a plain default, such as `yanked` or `deps`. The column is
// where reading stopped: a duplicate is reported at the end of the second key, column 22, before
// its value is read, and an absent `vers` at the closing brace, column 16.
TEST(ReadIndexLine, RejectsWhatTheRecordDoesNotAllow) {
  struct Case {
    std::string line;
    std::string error;
  };
  const Case cases[] = {
      {R"({"vers":"1.0.0","yanked":null})", "invalid type: null, expected a boolean at line 1 column 29"},
      {R"({"vers":"1.0.0","vers":"1.0.0"})", "duplicate field `vers` at line 1 column 22"},
      {R"({"yanked":false})", "missing field `vers` at line 1 column 16"},
      {R"({"vers":"1","deps":[{"optional":true}]})", "missing field `name` at line 1 column 37"},
      {R"({"vers":"1","deps":null})", "invalid type: null, expected a sequence at line 1 column 23"},
      {R"({"vers":"1","features":null})", "invalid type: null, expected a map at line 1 column 27"},
      {R"({"vers":"1","features":{"a":[1]}})", "invalid type: integer `1`, expected a string at line 1 column 30"},
      {R"({"vers":"1","deps":[[]]})", "invalid length 0, expected struct IndexDep with 2 elements at line 1 column 22"},
      {R"({"vers":"1","deps":[["a",true,1]]})",
       "invalid length 3, expected struct IndexDep with 2 elements at line 1 column 31"},
      {R"({"vers":"1","deps":["a"]})", "invalid type: string \"a\", expected struct IndexDep at line 1 column 23"},
      {R"([])", "invalid length 0, expected struct IndexLine with 7 elements at line 1 column 2"},
      {R"(["1",false,[],{},{},null,null,1])",
       "invalid length 8, expected struct IndexLine with 7 elements at line 1 column 31"},
      {R"("1.0.0")", "invalid type: string \"1.0.0\", expected struct IndexLine at line 1 column 7"},
      {R"({"vers":"1"} {})", "trailing characters at line 1 column 14"},
      {"plain words", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = read_index_line(c.line);
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error(), c.error) << c.line;
  }
}

VersionInfo v(std::string num, bool yanked = false) {
  VersionInfo out;
  out.num = std::move(num);
  out.yanked = yanked;
  return out;
}

TEST(PickNewestVersion, TakesTheGreatestVersionThatPassesTheTest) {
  const auto all = [](const VersionInfo&) { return true; };
  // The picker returns a pointer into the list, so the number is copied out before a temporary
  // list passed by the caller is destroyed.
  auto pick = [](const std::vector<VersionInfo>& list, const std::function<bool(const VersionInfo&)>& test) {
    const VersionInfo* p = pick_newest_version(list, test);
    return p ? p->num : std::string("(none)");
  };
  // Parts compare as numbers; as text, 1.9.9 would win.
  EXPECT_EQ(pick({v("1.2.0"), v("1.10.0"), v("1.9.9")}, all), "1.10.0");
  const std::vector<VersionInfo> pre = {v("2.0.0-beta.1"), v("1.5.0")};
  EXPECT_EQ(pick(pre, is_stable_release), "1.5.0");
  EXPECT_EQ(pick(pre, all), "2.0.0-beta.1");
  const std::vector<VersionInfo> yanked = {v("1.0.0", true), v("1.1.0", true)};
  // The stable test rejects yanked releases as well as pre-releases.
  EXPECT_EQ(pick(yanked, is_stable_release), "(none)");
  EXPECT_EQ(pick(yanked, is_not_yanked), "(none)");
  EXPECT_EQ(pick(yanked, all), "1.1.0");
  EXPECT_EQ(pick({v("latest"), v("1.0")}, all), "(none)");
  // The predicate itself accepts an invalid number, so it is the picker that drops such records,
  // as the line above shows.
  EXPECT_TRUE(is_stable_release(v("latest")));

  // Of two equal versions, the later record wins.
  std::vector<VersionInfo> same = {v("1.0.0"), v("1.0.0")};
  // The numbers are equal, so only the address can tell which record was chosen.
  EXPECT_EQ(pick_newest_version(same, all), &same[1]);
}

}  // namespace
}  // namespace zephrin::registry
