/*
 * Checks how answers of the registry are kept in files and when a kept answer stands in for a new
 * one. The first tests take the parts one at a time: the age rule, the failures that allow a
 * fallback and the file format. The others go through cached_fetch, with a folder, a clock and a
 * fetch result set by the test, and look at the answer, the number of fetches, the file and the
 * log. The log capture is one shared instance, so events must be taken after each step or they
 * count towards the next.
 */
#include "registry/cache.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/async/runtime.h"
#include "registry/http_client.h"
#include "registry/record_writers.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace zephrin::registry {
namespace {

using namespace std::chrono_literals;
using core::async::awaitable;
using CachedOutcome = std::expected<SearchResults, CratesError>;

SearchResults results(const std::string& name, std::uint64_t total) {
  CrateSummary c;
  c.name = name;
  c.newest_version = "1.0.0";
  return SearchResults{{c}, total};
}

// Age is now minus the stamp, so a negative age is a stamp in the future. With 3600 s, 3599 is
// fresh and 3600 is not. A stamp up to 300 s ahead still passes: 1,000,300 is fresh at 1,000,000
// and 1,000,301 is not.
TEST(IsFresh, AgesInWholeSecondsAndDistrustsStampsFarAhead) {
  const std::uint64_t now = 1'000'000;
  struct Case {
    std::int64_t age;
    bool fresh;
  };
  const Case cases[] = {{0, true},  {3599, true}, {3600, false}, {86400, false},
                        {-1, true}, {-300, true}, {-301, false}, {-100'000'000, false}};
  for (const auto& c : cases)
    EXPECT_EQ(is_fresh(static_cast<std::uint64_t>(static_cast<std::int64_t>(now) - c.age), now, 3600s), c.fresh)
        << c.age;
}

TEST(IsTransient, HoldsForPassingFailuresOnly) {
  using E = CratesError;
  // Status 499 against 500 marks where server errors begin, and 408 is the one 4xx here that
  // counts as passing. `unreachable` holds a network error but is judged by its own kind, not by
  // the one inside.
  const std::pair<CratesError, bool> cases[] = {
      {E::Network{"x"}, true},    {E::RateLimited{}, true},     {E::BadAnswer{"x"}, true},
      {E::Http{500, "u"}, true},  {E::Http{503, "u"}, true},    {E::Http{408, "u"}, true},
      {E::Http{400, "u"}, false}, {E::Http{499, "u"}, false},   {E::Http{304, "u"}, false},
      {E::NotFound{"x"}, false},  {E::InvalidName{"x"}, false}, {E::unreachable("l", E::Network{"x"}), false},
  };
  for (const auto& [e, transient] : cases) EXPECT_EQ(is_transient(e), transient) << e.text();
}

TEST(ReadCacheEntry, ReadsEitherFormAndRefusesWhatIsNotAnEntry) {
  const std::string data = R"({"crates":[],"total":4})";
  struct Case {
    std::string bytes;
    std::string outcome;  // "fetched_at N", "other schema", or the error text
  };
  // Columns count from 1 and point at the character where the fault is known: the second `schema`
  // ends at 20, while a missing field shows only at the closing brace, 43. The schema 2 case has
  // data of another type and is still no error, so data is not held to this form when the schema
  // differs. 4294967296 is one more than a u32 holds and is an error, not another schema.
  const Case cases[] = {
      {R"({"schema":1,"fetched_at":7,"data":)" + data + "}", "fetched_at 7"},
      {R"({"data":)" + data + R"(,"extra":[1,{"x":null}],"fetched_at":7,"schema":1})", "fetched_at 7"},
      {R"([1,7,)" + data + "]", "fetched_at 7"},
      {"  {\"schema\":1,\"fetched_at\":7,\"data\":" + data + "}\n", "fetched_at 7"},
      {R"({"schema":2,"fetched_at":7,"data":"whatever"})", "other schema"},
      {R"({"schema":1,"schema":1,"fetched_at":7,"data":)" + data + "}", "duplicate field `schema` at line 1 column 20"},
      {R"({"schema":1,"data":)" + data + "}", "missing field `fetched_at` at line 1 column 43"},
      {R"({"schema":1,"fetched_at":-7,"data":)" + data + "}",
       "invalid value: integer `-7`, expected u64 at line 1 column 27"},
      {R"({"schema":4294967296,"fetched_at":7,"data":)" + data + "}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {R"({"schema":1,"fetched_at":7,"data":[]})",
       "invalid length 0, expected struct SearchResults with 2 elements at line 1 column 36"},
      {R"([1,7])", "invalid length 2, expected struct Entry with 3 elements at line 1 column 5"},
      {R"({"schema":1,"fetched_at":7,"data":)" + data + "} x", "trailing characters at line 1 column 60"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"schema":1,"fetched_at":7,"da)", "EOF while parsing a string at line 1 column 30"},
  };
  for (const auto& c : cases) {
    auto r = read_cache_entry<SearchResults>(c.bytes);
    const std::string got = !r ? r.error() : *r ? "fetched_at " + std::to_string((*r)->fetched_at) : "other schema";
    EXPECT_EQ(got, c.outcome) << c.bytes;
  }
  EXPECT_EQ(write_cache_entry(9, results("a", 1)),
            R"({"schema":1,"fetched_at":9,"data":{"crates":[{"name":"a","newest_version":"1.0.0","description":null,)"
            R"("downloads":0,"recent_downloads":null,"documentation":null,"repository":null,"homepage":null,)"
            R"("updated_at":null,"exact_match":false}],"total":1}})");
}

class CachedFetch : public testing::Test {
 protected:
  CachedFetch() { log().take(); }
  static test::LogCapture& log() { return test::LogCapture::instance(); }

  /// One cached_fetch of "search-x.json" whose fetch gives `outcome` (and moves the clock on by 5 s).
  CachedOutcome fetch(CachedOutcome outcome, std::chrono::seconds lifetime = 3600s) {
    // A coroutine lambda reaches its captures through the closure, so `f` must live until the
    // fetch has ended. block_on returns only then, while `f` and `clock` are still in scope.
    Fetch<SearchResults> f = [this, outcome]() -> awaitable<CachedOutcome> {
      ++fetches_;
      // The clock keeps this step for later calls of the same test, so expected stamps are read
      // from now_ before each fetch.
      now_ += 5;
      co_return outcome;
    };
    const Clock clock = [this] { return now_; };
    return runtime_.block_on(
        cached_fetch<SearchResults>({dir_, clock}, "search-x.json", lifetime, "search for `x`", f, {}));
  }
  void store(std::uint64_t fetched_at, const SearchResults& data) {
    test::write_file(dir_ / "search-x.json", write_cache_entry(fetched_at, data));
  }
  std::string stored() const { return test::read_file(dir_ / "search-x.json"); }

  // dir_ is built from temp_ and so must come after it. The folder itself is not created here,
  // which leaves a test free to put a link or an unusable path in its place.
  test::TempDir temp_;
  std::filesystem::path dir_ = temp_ / "crates-cache";
  std::uint64_t now_ = 2'000'000'000;
  int fetches_ = 0;
  core::async::Runtime runtime_{2};
};

TEST_F(CachedFetch, ServesFreshEntriesAndFetchesStaleOnes) {
  std::filesystem::create_directories(dir_);
  struct Case {
    std::int64_t age;
    bool served_from_file;
  };
  const Case cases[] = {{-1, true}, {3599, true}, {3600, false}, {-301, false}};
  for (const auto& c : cases) {
    // In the 3600 case the file must say 2,000,000,000 although the clock has reached
    // 2,000,000,005 when the fetch ends.
    const std::uint64_t start = now_;
    store(static_cast<std::uint64_t>(static_cast<std::int64_t>(now_) - c.age), results("old", 1));
    fetches_ = 0;
    auto r = fetch(results("new", 2));
    ASSERT_TRUE(r) << c.age;
    EXPECT_EQ(r->crates[0].name, c.served_from_file ? "old" : "new") << c.age;
    EXPECT_EQ(fetches_, c.served_from_file ? 0 : 1);
    if (!c.served_from_file) {
      // Stamped with the time the call began, not the time the fetch ended.
      EXPECT_EQ(stored(), write_cache_entry(start, results("new", 2)));
    }
  }
  EXPECT_TRUE(log().take().empty());
}

TEST_F(CachedFetch, FallsBackToAnyOldEntryOnlyForPassingFailures) {
  std::filesystem::create_directories(dir_);
  using E = CratesError;
  const std::pair<CratesError, bool> cases[] = {
      {E::Http{503, "u"}, true},
      {E::Http{408, "u"}, true},
      {E::RateLimited{}, true},
      {E::Network{"refused"}, true},
      {E::BadAnswer{"search answer: x"}, true},
      {E::Http{404, "u"}, false},
      {E::Http{400, "u"}, false},
      {E::NotFound{"x"}, false},
  };
  for (const auto& [error, served] : cases) {
    // The entry is 100 days old, 8,640,000 s against a lifetime of 3600 s, so a fetch is tried in
    // each case and age sets no limit to the fallback.
    store(now_ - 100 * 86400, results("old", 1));
    auto r = fetch(std::unexpected(error));
    const auto events = log().take();
    if (served) {
      ASSERT_TRUE(r) << error.text();
      EXPECT_EQ(r->crates[0].name, "old");
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].level, core::log::Level::Info);
      EXPECT_EQ(events[0].target, "zephrin_crates::client");
      EXPECT_EQ(events[0].message, "search for `x`: " + error.text() + "; serving the cached answer");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), error.text());
      EXPECT_TRUE(events.empty());
    }
  }
  // An entry stamped far ahead is not fresh, but still serves as the fallback.
  store(now_ + 86400 * 365, results("future", 1));
  auto r = fetch(std::unexpected(CratesError(E::Network{"down"})));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->crates[0].name, "future");
  EXPECT_EQ(fetches_, 9);
}

TEST_F(CachedFetch, UnreadableFilesAreWarnedAboutAndNeverServed) {
  std::filesystem::create_directories(dir_);
  // The second text is an entry cut inside its stamp, ending in `"fetched_at":20000`; whole, it
  // would have been fresh.
  for (const std::string& bytes :
       {std::string(), write_cache_entry(now_, results("x", 1)).substr(0, 30),
        std::string(R"({"schema":1,"schema":1,"fetched_at":1,"data":{"crates":[],"total":0}})")}) {
    test::write_file(dir_ / "search-x.json", bytes);
    // A network failure would allow the fallback, so the error returned here shows that an
    // unreadable file counts as nothing cached.
    auto r = fetch(std::unexpected(CratesError(CratesError::Network{"down"})));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "search for `x`: crates.io is unreachable and nothing is cached (network error: down)");
    const auto events = log().take();
    ASSERT_EQ(events.size(), 1u) << bytes;
    EXPECT_EQ(events[0].level, core::log::Level::Warn);
    EXPECT_EQ(events[0].target, "zephrin_crates::cache");
    EXPECT_TRUE(events[0].message.starts_with("ignoring unreadable cache file search-x.json: ")) << events[0].message;
  }
  // Another schema is passed over quietly, and replaced after the next good fetch.
  test::write_file(dir_ / "search-x.json", R"({"schema":2,"fetched_at":1,"data":{"new":"form"}})");
  const std::uint64_t start = now_;
  ASSERT_TRUE(fetch(results("fresh", 1)));
  EXPECT_TRUE(log().take().empty());
  EXPECT_EQ(stored(), write_cache_entry(start, results("fresh", 1)));
}

TEST_F(CachedFetch, AFolderThatCannotBeWrittenOnlyCostsAWarning) {
  // A regular file stands where a parent folder is needed, so creating the cache folder fails
  // whatever the permissions of the user are.
  test::write_file(temp_ / "not-a-folder", "x");
  dir_ = temp_ / "not-a-folder" / "crates-cache";
  for (int i = 1; i <= 2; ++i) {
    auto r = fetch(results("new", 2));
    ASSERT_TRUE(r);
    EXPECT_EQ(fetches_, i);  // nothing was stored, so the next question fetches again
    const auto events = log().take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, core::log::Level::Warn);
    EXPECT_TRUE(events[0].message.starts_with("cannot write cache file search-x.json: ")) << events[0].message;
  }
}

// A link planted at the cache folder would have the answers written outside the home: the answer
// still comes back and nothing is written there.
TEST_F(CachedFetch, NeverWritesThroughALinkPlantedAtTheFolder) {
  const std::filesystem::path outside = temp_ / "outside";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directory_symlink(outside, dir_);
  ASSERT_TRUE(fetch(results("new", 2)));
  const auto events = log().take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].message.starts_with("cannot write cache file search-x.json: ")) << events[0].message;
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}

// Read as written: a fresh entry reached through a link planted at the folder or the file is not
// served from outside the home, nor is one too large for any answer to have made it.
TEST_F(CachedFetch, ServesOnlyARealFileOfTheFolderWithinTheBound) {
  // Stamped with the current time, it would be served if it were read, so getting `new` proves
  // that it was not used. The clock moves only 5 s per case, which keeps it fresh through all
  // three.
  const std::string fresh = write_cache_entry(now_, results("planted", 1));
  const std::filesystem::path outside = temp_ / "outside";
  std::filesystem::create_directories(outside);
  test::write_file(outside / "search-x.json", fresh);
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a linked folder", [&] { std::filesystem::create_directory_symlink(outside, dir_); }},
      {"a linked file",
       [&] {
         std::filesystem::create_directories(dir_);
         std::filesystem::create_symlink(outside / "search-x.json", dir_ / "search-x.json");
       }},
      {"a file past the bound",
       [&] {
         std::filesystem::create_directories(dir_);
         // Spaces after the entry are valid JSON, so this file would parse and be fresh; only its
         // size can rule it out.
         test::write_file(dir_ / "search-x.json", fresh + std::string(kMaxBodyBytes, ' '));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a link takes away the link and not its target, so the outside file stays for the
    // next case.
    std::filesystem::remove_all(dir_);
    c.plant();
    fetches_ = 0;
    auto r = fetch(results("new", 2));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->crates[0].name, "new");
    EXPECT_EQ(fetches_, 1);
    for (const auto& event : log().take())
      EXPECT_FALSE(event.message.starts_with("ignoring unreadable")) << event.message;  // refused unread
  }
  // The new answer must not have gone out through either link in place of the old bytes.
  EXPECT_EQ(test::read_file(outside / "search-x.json"), fresh);
}

}  // namespace
}  // namespace zephrin::registry
