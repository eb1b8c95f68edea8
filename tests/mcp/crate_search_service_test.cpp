// The registry client behind the crate_search tool: hits become the tool's records, a failed search
// its failure, a cancelled call a cancellation.
#include "mcp/crate_search_service.h"

#include <gtest/gtest.h>

#include <thread>

#include "agent/tools/dispatcher.h"
#include "core/async/runtime.h"
#include "tests/registry/client_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace zephrin::mcp {
namespace {

using namespace registry::testing_fakes;
using agent::CrateInfo;
using agent::CrateSearchRequest;
using agent::ToolError;

// Runs one search per call through a freshly built service, on top of a client whose replies the
// tests script by URL. Tests register answers first, then search, then compare the tool's records
// or its error.
class CrateSearchService : public ClientFixture {
 protected:
  agent::ToolResult<agent::CrateSearchResult> search(std::shared_ptr<const registry::CratesClient> c,
                                                     CrateSearchRequest request,
                                                     core::async::CancellationToken token = {}) {
    // The service is a local, which works because run() returns only with the finished result, so
    // the coroutine never outlives it.
    RegistryCrateSearch service(std::move(c));
    return run(service.search(std::move(request), std::move(token)));
  }
  // The scripted reply is found by its URL, so this has to match what the client requests
  // character for character. `q` goes in unescaped; use plain words such as `serde`, which with 2
  // ends in `/crates?q=serde&page=1&per_page=2`.
  static std::string search_url(const std::string& q, int per_page) {
    return std::string(kApi) + "/crates?q=" + q + "&page=1&per_page=" + std::to_string(per_page);
  }
};

TEST_F(CrateSearchService, HitsBecomeCrateInfosAndOnlyTheFirstNamesFeatures) {
  // The two hits differ on purpose: the second has only `max_version`, no description and no
  // downloads, which become its version, nullopt and 0. The first one's description is expected
  // trimmed, " ser " to "ser".
  answer(search_url("serde", 2),
         reply(200, R"({"crates":[{"name":"serde","max_stable_version":"1.0.210","description":" ser ",)"
                    R"("downloads":7},{"name":"serde_json","max_version":"1.0.1"}],"meta":{"total":2}})"));
  // Only the first hit gets an index reply. Of its three features `default` is left out, and the
  // others are expected as `derive`, `std`.
  answer(std::string(kIndex) + "/se/rd/serde",
         reply(200, R"({"vers":"1.0.210","features":{"default":["std"],"std":[],"derive":["serde_derive"]}})"));
  answer(std::string(kApi) + "/crates/serde?include=", reply(200, R"({"crate":{"name":"serde"}})"));
  auto r = search(client(), CrateSearchRequest{"serde", 2});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->crates, (std::vector<CrateInfo>{{"serde", "1.0.210", "ser", 7, {"derive", "std"}},
                                               {"serde_json", "1.0.1", std::nullopt, 0, {}}}));
}

TEST_F(CrateSearchService, AFailedSearchIsAFailureWithTheRegistrysText) {
  // The request below sets no limit, so the 10 in this URL also pins the default page size.
  answer(search_url("down", 10), core::fail("Could not resolve host"));
  auto r = search(client(), CrateSearchRequest{"down", std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ToolError::failed("search for `down`: crates.io is unreachable and nothing is cached "
                                         "(network error: Could not resolve host)"));
}

// A registry that never answers until the caller gives up.
class SilentTransport final : public registry::RegistryTransport {
 public:
  std::string describe() const override { return "SilentTransport"; }
  core::async::awaitable<core::Result<registry::TransportReply>> get(std::string,
                                                                     core::async::CancellationToken token) override {
    // Waits for the token and then returns an ordinary failure, so the test can tell whether the
    // caller reports a cancellation or merely passes this error on.
    co_await token.cancelled();
    co_return core::fail("request cancelled");
  }
};

TEST_F(CrateSearchService, ACancelledCallIsCancelledNotAFailure) {
  auto c = std::make_shared<registry::CratesClient>(config(), std::make_shared<SilentTransport>(),
                                                    registry::steady_pacing_clock(), [this] { return now_.load(); });
  core::async::CancellationToken token;
  // The search blocks the test's own thread, so the cancel has to come from another one. The
  // lambda holds a copy of the token, and cancelling that copy must reach the one given to the
  // search.
  std::thread canceller([token] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    token.cancel();
  });
  auto r = search(c, CrateSearchRequest{"serde", std::nullopt}, token);
  // Joined before the first ASSERT, which may return early: destroying a thread that is still
  // joinable ends the whole process.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ToolError::cancelled());
}

TEST(StartCrateSearch, WithoutAnHttpClientTheServerGoesOnWithoutCrateSearch) {
  // Discards what earlier tests logged, so the warnings collected below belong to this start
  // alone.
  test::LogCapture::instance().take();
  registry::HttpClientConfig http = registry::registry_http_config();
  // A line break cannot stand in a header value, so creating the client fails at once, with no
  // network involved.
  http.user_agent = "two\nlines";
  test::TempDir home;
  auto host = std::make_shared<agent::ToolHost>("zephrin-mcp", "mcp26search",
                                                std::make_shared<core::Engine>(home / "home", core::Settings{}));
  host->crate_search = start_crate_search(home.path(), http);
  // The failure shows up as a null service and one logged warning, not as an exception, so the
  // host can still be used below.
  EXPECT_EQ(host->crate_search, nullptr);
  std::vector<std::string> warnings;
  for (const auto& e : test::LogCapture::instance().take())
    if (e.level == core::log::Level::Warn) warnings.push_back(e.message);
  EXPECT_EQ(warnings, std::vector<std::string>{"crate_search unavailable: cannot create the HTTP client: the "
                                               "User-Agent is not a valid header value"});
  core::async::Runtime runtime(1);
  // The call is still dispatched with the service missing and has to answer with an explanation.
  // The `get_last_output` call after it shows that the null service affects only this tool.
  auto search =
      runtime.block_on(agent::dispatch_tool_call(host, "crate_search", core::json::Json{{"query", "serde"}}, {}));
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error().display(), "crate_search is not available: the crate index is not running in this host.");
  auto other = runtime.block_on(agent::dispatch_tool_call(host, "get_last_output", core::json::Json::object(), {}));
  EXPECT_TRUE(other) << "the other tools still answer: " << other.error().display();

  EXPECT_NE(start_crate_search(home.path()), nullptr) << "the product's own settings build";
}

}  // namespace
}  // namespace zephrin::mcp
