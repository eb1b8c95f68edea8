#include "registry/crate_search.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/registry/client_fixture.h"

namespace zephrin::registry {
namespace {

using namespace testing_fakes;
using Names = std::vector<std::string>;

class CrateSearch : public ClientFixture {
 protected:
  std::expected<std::vector<CrateSearchHit>, CratesError> search(std::string query,
                                                                 std::optional<std::uint64_t> take = std::nullopt) {
    return run(search_crates(*client(), std::move(query), take, {}));
  }
  static std::string search_url(const std::string& q, int per_page = 10) {
    return std::string(kApi) + "/crates?q=" + q + "&page=1&per_page=" + std::to_string(per_page);
  }
  static std::string index(const std::string& path) { return std::string(kIndex) + "/" + path; }
  static std::string summary_url(const std::string& name) {
    return std::string(kApi) + "/crates/" + name + "?include=";
  }
  void serve_tokio(const std::string& index_file) {
    answer(search_url("tokio"),
           reply(200, R"({"crates":[{"name":"tokio","max_stable_version":"1.40.0","description":"async",)"
                      R"("downloads":5},{"name":"tokio-util","max_version":"0.7.0","downloads":3},)"
                      R"({"name":"mio","max_version":"1.0.0"}],"meta":{"total":99}})"));
    answer(index("to/ki/tokio"), reply(200, index_file));
    answer(summary_url("tokio"), reply(200, R"({"crate":{"name":"tokio"}})"));
  }
};

TEST(CrateSearchPageSize, DefaultsToTenAndStaysWithinOneToFifty) {
  const std::pair<std::optional<std::uint64_t>, std::uint32_t> cases[] = {
      {std::nullopt, 10}, {0, 1}, {1, 1}, {50, 50}, {80, 50}, {500, 50}, {UINT64_MAX, 50}};
  for (const auto& [take, size] : cases) EXPECT_EQ(crate_search_page_size(take), size);
}

TEST_F(CrateSearch, EveryHitInOrderAndTheFirstWithItsHighestVersionsFeatures) {
  serve_tokio(R"({"vers":"1.39.0","features":{"full":["rt"],"rt":[]}})"
              "\n"
              R"({"vers":"1.40.0","features":{"default":["rt"],"rt":[],"Net":[],"net2":["dep:socket2"]},)"
              R"("deps":[{"name":"socket2","optional":true},{"name":"bytes","optional":true}]})");
  answer(search_url("tokio", 2), reply(200, R"({"crates":[{"name":"a"},{"name":"b"},{"name":"c"}]})"));
  auto more = search("tokio", 2);  // more hits than asked for come back whole
  ASSERT_TRUE(more);
  EXPECT_EQ(more->size(), 3u);
  auto r = search("tokio");
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].name, "tokio");
  EXPECT_EQ((*r)[0].newest_version, "1.40.0");
  EXPECT_EQ((*r)[0].description, "async");
  EXPECT_EQ((*r)[0].downloads, 5u);
  EXPECT_EQ((*r)[0].features, (Names{"Net", "bytes", "net2", "rt"}));
  EXPECT_EQ((*r)[1].name, "tokio-util");
  EXPECT_TRUE((*r)[1].features.empty());
  EXPECT_EQ((*r)[2].downloads, 0u);
  const auto urls = transport_->urls();
  ASSERT_EQ(urls.size(), 6u);
  EXPECT_EQ(urls[3], search_url("tokio"));
  Names lookups(urls.begin() + 4, urls.end());  // the two lookups run side by side, in either order
  std::sort(lookups.begin(), lookups.end());
  EXPECT_EQ(lookups, (Names{index("to/ki/tokio"), summary_url("tokio")}));
  EXPECT_TRUE(events().empty());
}

TEST_F(CrateSearch, TheHighestVersionNamesTheFeaturesWhateverItIs) {
  struct Case {
    const char* what;
    std::string file;
    Names features;
  };
  const Case cases[] = {
      {"yanked",
       "{\"vers\":\"1.0.0\",\"features\":{\"old\":[]}}\n{\"vers\":\"2.0.0\",\"yanked\":true,\"features\":{\"new\":[]}}",
       {"new"}},
      {"pre-release",
       "{\"vers\":\"2.0.0-rc.1\",\"features\":{\"new\":[]}}\n{\"vers\":\"1.9.0\",\"features\":{\"old\":[]}}",
       {"new"}},
      {"unparsable",
       "{\"vers\":\"9.9\",\"features\":{\"odd\":[]}}\n{\"vers\":\"0.1.0\",\"features\":{\"real\":[]}}",
       {"real"}},
      {"nothing parses", "{\"vers\":\"9.9\",\"features\":{\"odd\":[]}}", {"odd"}},
  };
  for (const auto& c : cases) {
    serve_tokio(c.file);
    now_ += 2 * 86400;  // past every cached answer
    auto r = search("tokio");
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ((*r)[0].features, c.features) << c.what;
  }
}

TEST_F(CrateSearch, FailedLookupsOfTheFirstHitLeaveItAsTheSearchSaidIt) {
  serve_tokio("{\"vers\":\"1.0.0\",\"features\":{\"rt\":[]}}");
  answer(summary_url("tokio"), reply(404));
  auto no_summary = search("tokio");
  ASSERT_TRUE(no_summary);
  EXPECT_EQ((*no_summary)[0].features, Names{"rt"});
  const auto logged = events();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, core::log::Level::Info);
  EXPECT_EQ(logged[0].target, "zephrin_crates::client");
  EXPECT_EQ(logged[0].message, "no summary for tokio: crate `tokio` was not found on crates.io");

  answer(search_url("x"), reply(200, R"({"crates":[{"name":"ghost","max_version":"0.1.0","downloads":1}]})"));
  auto no_versions = search("x");
  ASSERT_TRUE(no_versions);
  EXPECT_EQ((*no_versions)[0].newest_version, "0.1.0");
  EXPECT_TRUE((*no_versions)[0].features.empty());
  EXPECT_TRUE(events().empty());

  // A first hit whose name could not go into an address or a file name: no lookup at all.
  answer(search_url("bad"), reply(200, R"({"crates":[{"name":"../../etc"}]})"));
  const std::size_t before = transport_->sent().size();
  auto bad_name = search("bad");
  ASSERT_TRUE(bad_name);
  EXPECT_EQ(transport_->sent().size(), before + 1);
}

TEST_F(CrateSearch, NoHitsAskNoMoreAndAFailedSearchFails) {
  answer(search_url("nothing"), reply(200, R"({"crates":[],"meta":{"total":0}})"));
  auto none = search("nothing");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(transport_->sent().size(), 1u);

  answer(search_url("down"), core::fail("Could not resolve host"));
  auto down = search("down");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().text(),
            "search for `down`: crates.io is unreachable and nothing is cached (network error: "
            "Could not resolve host)");
}

// A registry that never answers until the caller gives up.
class SilentTransport final : public RegistryTransport {
 public:
  std::string describe() const override { return "SilentTransport"; }
  core::async::awaitable<core::Result<TransportReply>> get(std::string, core::async::CancellationToken token) override {
    co_await token.cancelled();
    co_return core::fail("request cancelled");
  }
};

TEST_F(CrateSearch, CancellingEndsTheSearchWhereItWaits) {
  auto c = std::make_shared<CratesClient>(config(), std::make_shared<SilentTransport>(), steady_pacing_clock(),
                                          [this] { return now_.load(); });
  core::async::CancellationToken token;
  std::thread canceller([token] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    token.cancel();
  });
  auto r = run(search_crates(*c, "serde", std::nullopt, token));
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "network error: request cancelled");
  EXPECT_TRUE(cache_files().empty());
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace zephrin::registry
