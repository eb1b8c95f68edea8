/*
 * Checks crate search from the query to the cached result. The client trims the query, brings page
 * and size into range, then looks for a cache file whose name is hashed from those values, and
 * asks the API if that does not settle it. Prepared answers are registered by full URL, so a
 * wrongly built URL does not get its answer. Tests move `now_` to age what was saved.
 */
#include <gtest/gtest.h>

#include "core/fsutil/fsutil.h"
#include "core/hash/short_hash.h"
#include "registry/cache.h"
#include "tests/registry/client_fixture.h"

namespace zephrin::registry {
namespace {

using namespace testing_fakes;

class Search : public ClientFixture {
 protected:
  std::expected<SearchResults, CratesError> search(std::string query, std::uint32_t page = 1,
                                                   std::uint32_t per_page = 10) {
    return run(client()->crates_search(std::move(query), page, per_page, {}));
  }
  static std::string url(const std::string& query_string) { return std::string(kApi) + "/crates?" + query_string; }
  // The key has the form query|page|size, with the query trimmed and lowercased and both numbers
  // already corrected.
  static std::string file_for(const std::string& key) { return "search-" + core::short_hash(key) + ".json"; }
};

// The two hits differ on purpose: the first has a description with outer whitespace, the second
// has `default_version` as its sole version field.
constexpr const char* kAnswer =
    R"({"crates":[{"name":"serde_json","max_version":"1.0.1","max_stable_version":"1.0.1","description":" JSON \n",)"
    R"("downloads":100,"exact_match":true},{"name":"json","default_version":"0.12.4"}],"meta":{"total":2}})";

TEST_F(Search, AsksThePageAndTurnsEveryHitIntoASummary) {
  // The request keeps the letter case of the query; lowercasing affects just the cache key.
  answer(url("q=Fast+JSON&page=1&per_page=10"), reply(200, kAnswer));
  auto r = search("  Fast JSON \t");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->total, 2u);
  ASSERT_EQ(r->crates.size(), 2u);
  EXPECT_EQ(r->crates[0].name, "serde_json");
  EXPECT_EQ(r->crates[0].newest_version, "1.0.1");
  EXPECT_EQ(r->crates[0].description, "JSON");
  // With no maximum version given, the default version is used.
  EXPECT_EQ(r->crates[1].newest_version, "0.12.4");
  EXPECT_EQ(cache_files(), std::vector<std::string>{file_for("fast json|1|10")});

  // The same question in another letter case is answered by the same file, without a request.
  auto again = search("fast json");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *r);
  EXPECT_EQ(transport_->sent().size(), 1u);
}

// Page 0 becomes 1, and sizes are held to 1 to 100, so 0 gives 1 and 500 gives 100. A space is
// sent as `+`, so a real plus has to become `%2B`.
TEST_F(Search, CorrectsPageAndSizeAndEncodesTheQuery) {
  struct Case {
    std::string query;
    std::uint32_t page, per_page;
    std::string query_string;
    std::string key;
  };
  // Each case needs its own key, or a file saved by an earlier one would answer it and no request
  // would be seen.
  const Case cases[] = {
      {"a", 0, 0, "q=a&page=1&per_page=1", "a|1|1"},
      {"a", 3, 500, "q=a&page=3&per_page=100", "a|3|100"},
      {"a", 1, 10, "q=a&page=1&per_page=10", "a|1|10"},
      {"a", 1, 11, "q=a&page=1&per_page=11", "a|1|11"},
      {"x&y=z+w", 1, 10, "q=x%26y%3Dz%2Bw&page=1&per_page=10", "x&y=z+w|1|10"},
      {"Gr\xC3\xBC\xC3\x9F *-._~", 1, 10, "q=Gr%C3%BC%C3%9F+*-._%7E&page=1&per_page=10",
       "gr\xC3\xBC\xC3\x9F *-._~|1|10"},
  };
  for (const auto& c : cases) {
    answer(url(c.query_string), reply(200, R"({"crates":[]})"));
    auto r = search(c.query, c.page, c.per_page);
    ASSERT_TRUE(r) << c.query_string << ": " << r.error().text();
    EXPECT_EQ(transport_->urls().back(), url(c.query_string));
    EXPECT_TRUE(std::filesystem::exists(cache_dir() / file_for(c.key))) << c.key;
  }
}

TEST_F(Search, ABlankQueryAsksNothing) {
  // The three bytes are U+3000, a wide space, so trimming covers more than ASCII.
  auto r = search(" \t\xE3\x80\x80 ");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, SearchResults{});
  EXPECT_TRUE(transport_->sent().empty());
  EXPECT_FALSE(std::filesystem::exists(cache_dir()));
}

TEST_F(Search, BadAnswersFallBackToTheCacheOrSayNothingIsCached) {
  const std::string u = url("q=serde&page=1&per_page=10");
  // A 200 reply that is not JSON counts as a failed request and leads to the cache, which is still
  // empty here.
  answer(u, reply(200, "<html>not json</html>"));
  auto none = search(" serde ");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(),
            "search for `serde`: crates.io is unreachable and nothing is cached (unexpected answer from crates.io: "
            "search answer: expected value at line 1 column 1)");

  answer(u, reply(200, R"({"crates":[{"name":"serde"}]})"));  // no meta: a total of 0
  auto fresh = search("serde");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->total, 0u);
  // Ages the saved answer enough that the client asks again; otherwise the 404 below would not be
  // seen.
  now_ += 3600;
  answer(u, reply(200, "not json"));
  auto cached = search("serde");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->crates[0].name, "serde");

  // Not found is a definite answer, so it is returned even though a saved result exists.
  answer(u, reply(404));
  auto missing = search("serde");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "crate `serde` was not found on crates.io");
}

TEST_F(Search, ABaseAddressThatDoesNotParseAsksNothing) {
  auto config = this->config();
  config.api_base = "not an address";
  auto r = run(client(config)->crates_search("serde", 1, 10, {}));
  ASSERT_FALSE(r);
  // Only the start is compared, because the rest describes the parse failure.
  EXPECT_TRUE(r.error().text().starts_with("unexpected answer from crates.io: bad API base URL: ")) << r.error().text();
  EXPECT_TRUE(transport_->sent().empty());
}

}  // namespace
}  // namespace zephrin::registry
