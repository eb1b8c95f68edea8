#include <gtest/gtest.h>

#include "registry/cache.h"
#include "registry/record_readers.h"
#include "tests/registry/client_fixture.h"
#include "tests/support/file_text.h"

namespace zephrin::registry {
namespace {

using namespace testing_fakes;

class Versions : public ClientFixture {
 protected:
  std::expected<std::vector<VersionInfo>, CratesError> details(std::string name) {
    return run(client()->crates_details(std::move(name), {}));
  }
  static std::string index(const std::string& path) { return std::string(kIndex) + "/" + path; }
};

TEST_F(Versions, ReadsTheIndexFileOfTheNameAndCachesItsNormalForm) {
  answer(index("qu/ic/quick_parse"), reply(200, "{\"vers\":\"0.1.0\"}\n{\"vers\":\"0.2.0\"}\n"));
  auto r = details("Quick_Parse");
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].num, "0.2.0");
  EXPECT_EQ(cache_files(), std::vector<std::string>{"versions-quick-parse.json"});

  // Within a day the file answers; after it the index is asked again.
  now_ += 86399;
  EXPECT_TRUE(details("quick-parse"));
  EXPECT_EQ(transport_->sent().size(), 1u);
  now_ += 1;
  answer(index("qu/ic/quick_parse"), reply(503));
  auto stale = details("Quick_Parse");
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->size(), 2u);
  EXPECT_EQ(transport_->sent().size(), 2u);
  const auto logged = events();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back().message,
            "versions of `Quick_Parse`: crates.io answered HTTP 503 for https://index.test/qu/ic/quick_parse; "
            "serving the cached answer");
}

TEST_F(Versions, TriesTheOtherSpellingOnceAfterANotFound) {
  answer(index("my/_c/my_crate"), reply(200, "{\"vers\":\"1.0.0\"}"));
  auto found = details("my-crate");
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(transport_->urls(), (std::vector<std::string>{index("my/-c/my-crate"), index("my/_c/my_crate")}));
  // The variant goes out at once: index requests take no part in the pacing.
  EXPECT_EQ(transport_->sent()[0].at, transport_->sent()[1].at);
  EXPECT_EQ(cache_files(), std::vector<std::string>{"versions-my-crate.json"});

  struct Case {
    std::string name;
    std::vector<std::string> asked;
  };
  const Case missing[] = {
      {"mycrate", {index("my/cr/mycrate")}},
      {"other-crate", {index("ot/he/other-crate"), index("ot/he/other_crate")}},
      {"a-b_c", {index("a-/b_/a-b_c"), index("a_/b_/a_b_c")}},
      {"x_y", {index("3/x/x_y"), index("3/x/x-y")}},
  };
  for (const auto& c : missing) {
    const std::size_t before = transport_->sent().size();
    auto r = details(c.name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "crate `" + c.name + "` was not found on crates.io");
    const auto urls = transport_->urls();
    EXPECT_EQ(std::vector<std::string>(urls.begin() + static_cast<long>(before), urls.end()), c.asked) << c.name;
  }
}

TEST_F(Versions, InvalidNamesTouchNeitherNetworkNorCache) {
  for (const std::string& name : std::vector<std::string>{"-lead", std::string(65, 'a'), "a.b", "../x", ""}) {
    auto r = details(name);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<CratesError::InvalidName>()) << name;
  }
  EXPECT_TRUE(transport_->sent().empty());
  EXPECT_FALSE(std::filesystem::exists(cache_dir()));
}

TEST_F(Versions, UnusableIndexFilesArePassingFailures) {
  answer(index("2/ab"), reply(200, "{\"vers\":\"1.0.0\"}\n\xFF\xFE\n"));
  auto not_utf8 = details("ab");
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().text(),
            "versions of `ab`: crates.io is unreachable and nothing is cached (unexpected answer from crates.io: the "
            "index file is not UTF-8)");
  answer(index("2/ab"), reply(200, "{}\n"));
  auto no_line = details("ab");
  ASSERT_FALSE(no_line);
  EXPECT_TRUE(
      no_line.error().text().ends_with("(unexpected answer from crates.io: the index file has no usable "
                                       "version (1 bad lines))"))
      << no_line.error().text();

  answer(index("2/ab"), reply(200, "{\"vers\":\"1.0.0\"}"));
  ASSERT_TRUE(details("ab"));
  now_ += 2 * 86400;
  answer(index("2/ab"), reply(200, "\xC3"));
  auto served = details("ab");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->front().num, "1.0.0");
}

TEST_F(Versions, AnswersFromTheCacheAreNotSortedAgain) {
  std::filesystem::create_directories(cache_dir());
  std::vector<VersionInfo> stored(2);
  stored[0].num = "0.1.0";
  stored[1].num = "9.0.0";
  test::write_file(cache_dir() / "versions-ab.json", write_cache_entry(now_, stored));
  auto r = details("AB");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, stored);
  EXPECT_TRUE(transport_->sent().empty());
}

}  // namespace
}  // namespace zephrin::registry
