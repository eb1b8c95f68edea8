#include <gtest/gtest.h>

#include "tests/registry/client_fixture.h"

namespace zephrin::registry {
namespace {

using namespace testing_fakes;

class SummaryLookup : public ClientFixture {
 protected:
  std::expected<CrateSummary, CratesError> summary(std::string name) {
    return run(client()->fetch_crate_info_cached(std::move(name), {}));
  }
  static std::string url(const std::string& name) { return std::string(kApi) + "/crates/" + name + "?include="; }
};

TEST_F(SummaryLookup, SharesOneFileAcrossSpellingsButAsksByTheNameGiven) {
  answer(url("Foo_Bar"), reply(200, R"({"crate":{"name":"foo_bar","max_stable_version":"2.1.0","downloads":9},)"
                                    R"("versions":[{"num":"2.1.0"}],"keywords":[]})"));
  auto r = summary("Foo_Bar");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->name, "foo_bar");
  EXPECT_EQ(r->newest_version, "2.1.0");
  EXPECT_EQ(cache_files(), std::vector<std::string>{"summary-foo-bar.json"});
  now_ += 86399;
  auto again = summary("foo-bar");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *r);
  EXPECT_EQ(transport_->urls(), std::vector<std::string>{url("Foo_Bar")});
  now_ += 1;
  answer(url("foo-bar"), reply(200, R"({"crate":{"name":"foo-bar"}})"));
  auto renewed = summary("foo-bar");
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->name, "foo-bar");
  EXPECT_EQ(transport_->urls().back(), url("foo-bar"));
}

TEST_F(SummaryLookup, NotFoundEndsAfterOneRequestAndBadAnswersSaySo) {
  auto missing = summary("my-crate");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "crate `my-crate` was not found on crates.io");
  EXPECT_EQ(transport_->urls(), std::vector<std::string>{url("my-crate")});  // no second spelling

  const std::pair<std::string, std::string> bad[] = {
      {R"({"crate":{"name":"a"},"crate":{"name":"b"}})", "duplicate field `crate` at line 1 column 29"},
      {R"({"versions":[]})", "missing field `crate` at line 1 column 15"},
  };
  for (const auto& [body, reason] : bad) {
    answer(url("dup"), reply(200, body));
    auto r = summary("dup");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "crate `dup`: crates.io is unreachable and nothing is cached (unexpected answer from "
              "crates.io: crate answer: " +
                  reason + ")");
  }
  for (const std::string& name : std::vector<std::string>{std::string(65, 'x'), "a.b"}) {
    auto r = summary(name);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<CratesError::InvalidName>());
  }
  EXPECT_EQ(transport_->sent().size(), 3u);
}

TEST_F(SummaryLookup, IsPacedWithSearchesButNotWithIndexFiles) {
  answer(url("serde"), reply(200, R"({"crate":{"name":"serde"}})"));
  answer(std::string(kApi) + "/crates?q=serde&page=1&per_page=10", reply(200, R"({"crates":[]})"));
  answer(std::string(kIndex) + "/se/rd/serde", reply(200, R"({"vers":"1.0.0"})"));
  auto c = client();
  ASSERT_TRUE(run(c->crates_search("serde", 1, 10, {})));
  ASSERT_TRUE(run(c->crates_details("serde", {})));
  ASSERT_TRUE(run(c->fetch_crate_info_cached("serde", {})));
  const auto sent = transport_->sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].at, std::chrono::seconds(0));
  EXPECT_EQ(sent[1].at, std::chrono::seconds(0));  // the index file waits for nobody
  EXPECT_EQ(sent[2].at, std::chrono::seconds(1));  // the summary waits its second after the search
}

}  // namespace
}  // namespace zephrin::registry
