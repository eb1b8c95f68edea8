/*
 * Checks how a crate name becomes an index path, and how index text with one JSON record per line
 * becomes a version list sorted newest first. A line that cannot be read is logged and passed
 * over, while blank lines are ignored. Parsing fails as a whole when no usable version is left.
 * The log capture is shared through one instance, so events have to be drained before they are
 * counted.
 */
#include "registry/index_file.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace zephrin::registry {
namespace {

std::vector<std::string> nums(const std::vector<VersionInfo>& versions) {
  std::vector<std::string> out;
  for (const auto& v : versions) out.push_back(v.num);
  return out;
}

// Paths use the lowercased name. Four or more letters give two directories from letters 1-2 and
// 3-4, so `Quick_Parse` becomes `qu/ic/quick_parse`.
TEST(IndexPath, FollowsTheNameLengthRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"a", "1/a"},
      {"A", "1/a"},
      {"ab", "2/ab"},
      {"Io", "2/io"},
      {"abc", "3/a/abc"},
      {"Syn", "3/s/syn"},
      {"abcd", "ab/cd/abcd"},
      {"Quick_Parse", "qu/ic/quick_parse"},
      {"serde-json", "se/rd/serde-json"},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(index_path(name), path) << name;
}

// `1.0` is invalid because it lacks a third number. The pairs `1.0.0`, `1.0.0+b` and `1.0`,
// `latest` both come out in the reverse of their file order.
TEST(ParseIndexFile, SortsNewestFirstWithInvalidVersionsLast) {
  std::string file;
  for (const char* n : {"1.0", "1.0.0", "2.0.0-rc.1", "1.10.0", "latest", "0.9.7", "2.0.0", "1.0.0+b"})
    file += std::string(R"({"vers":")") + n + "\"}\n";
  auto versions = parse_index_file(file);
  ASSERT_TRUE(versions);
  EXPECT_EQ(nums(*versions),
            (std::vector<std::string>{"2.0.0", "2.0.0-rc.1", "1.10.0", "1.0.0+b", "1.0.0", "0.9.7", "latest", "1.0"}));
}

TEST(ParseIndexFile, BuildsVersionsFromGoodLinesAndCountsTheBadOnes) {
  auto& log = test::LogCapture::instance();
  log.take();
  const std::string lf =
      R"({"vers":"1.0.0","features":{"a":["x"]},"features2":{"a":["dep:y"],"b":[]},)"
      R"("deps":[{"name":"z","optional":true},{"name":"a","optional":true},{"name":"a","optional":true},{"name":"m"}],)"
      R"("rust_version":"1.70","pubtime":"2024-05-01T10:00:00Z"})"
      "\n"
      "plain words that are not json\n"
      "{}\n"
      "   \n";
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // The same records with LF, with CRLF, with extra blank lines and without the final newline must
  // give the same result.
  for (const std::string& file : {lf, crlf, lf + "\n\n", lf.substr(0, lf.size() - 1)}) {
    auto versions = parse_index_file(file);
    ASSERT_TRUE(versions) << versions.error().text();
    ASSERT_EQ(versions->size(), 1u);
    const VersionInfo& v = versions->front();
    EXPECT_EQ(v.num, "1.0.0");
    EXPECT_FALSE(v.yanked);
    // For `a` the list in `features2` replaces the one in `features`, and `b` is added.
    EXPECT_EQ(v.features, (FeatureMap{{"a", {"dep:y"}}, {"b", {}}}));
    // Optional names are sorted and deduplicated: z, a, a becomes a, z, and `m` is left out as not
    // optional.
    EXPECT_EQ(v.optional_deps, (std::vector<std::string>{"a", "z"}));
    EXPECT_EQ(v.rust_version, "1.70");
    EXPECT_EQ(v.created_at, "2024-05-01T10:00:00Z");
    // Draining here also resets the count for the next variant.
    const auto events = log.take();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) {
      EXPECT_EQ(e.level, core::log::Level::Warn);
      EXPECT_EQ(e.target, "zephrin_crates::index");
      EXPECT_TRUE(e.message.starts_with("skipping a malformed sparse-index line: ")) << e.message;
      EXPECT_EQ(e.field_count, 0u);
    }
  }
}

TEST(ParseIndexFile, AFileWithoutAUsableLineIsABadAnswer) {
  // Nesting this deep must end as one bad line, not exhaust the stack.
  std::string deep(1'000'000, '[');
  deep += '\n';
  const std::pair<std::string, std::string> cases[] = {
      {"x\n{}\n[]\n", "the index file has no usable version (3 bad lines)"},
      {"", "the index file has no usable version (0 bad lines)"},
      {"\n \r\n\t\n", "the index file has no usable version (0 bad lines)"},
      {deep, "the index file has no usable version (1 bad lines)"},
  };
  for (const auto& [file, text] : cases) {
    auto r = parse_index_file(file);
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<CratesError::BadAnswer>());
    EXPECT_EQ(r.error().get_if<CratesError::BadAnswer>()->text, text);
  }
}

}  // namespace
}  // namespace zephrin::registry
