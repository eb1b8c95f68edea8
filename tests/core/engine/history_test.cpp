// History copies: one file per distinct consecutive version, at most 200, other files left alone.
#include "core/engine/history.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;

/// The copies of a folder, oldest first, as (stem, text).
std::vector<std::pair<std::string, std::string>> copies(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : list_history_files(folder)) out.emplace_back(e.stem, test::read_file(e.path));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(History, IdenticalConsecutiveTextsAreStoredOnce) {
  test::TempDir home;
  const fs::path folder = history_folder(home.path(), "Demo-1.rs");
  EXPECT_EQ(folder, home / "history" / "demo_1_rs");

  snapshot_history_blocking(home.path(), "Demo-1.rs", "fn main() {}\n");
  snapshot_history_blocking(home.path(), "Demo-1.rs", "fn main() {}\n");
  ASSERT_EQ(copies(folder).size(), 1u);
  EXPECT_EQ(copies(folder)[0].second, "fn main() {}\n");

  snapshot_history_blocking(home.path(), "Demo-1.rs", "fn main() { }\n");
  auto two = copies(folder);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].second, "fn main() { }\n") << "the newest copy sorts last";
  // Back to the first text: it differs from the newest copy, so it is stored again.
  snapshot_history_blocking(home.path(), "Demo-1.rs", "fn main() {}\n");
  EXPECT_EQ(copies(folder).size(), 3u);
}

TEST(History, NamesWithTheSameSafeNameShareAFolder) {
  test::TempDir home;
  EXPECT_EQ(history_folder(home.path(), "my-script"), history_folder(home.path(), "my_script"));
  snapshot_history_blocking(home.path(), "my-script", "a");
  snapshot_history_blocking(home.path(), "my_script", "a");  // compared with the other name's copy
  EXPECT_EQ(copies(history_folder(home.path(), "my_script")).size(), 1u);
  snapshot_history_blocking(home.path(), "my_script", "b");
  EXPECT_EQ(copies(history_folder(home.path(), "my-script")).size(), 2u);
}

TEST(History, KeepsTheNewest200AndNeverTouchesOtherFiles) {
  test::TempDir home;
  const fs::path folder = history_folder(home.path(), "s");
  for (int i = 0; i < 200; ++i)
    test::write_file(folder / fmt::format("20000101-000000-{:03}.rs", i), fmt::format("old {}", i));
  const std::vector<std::string> others = {"notes.txt", "copy.rs.bak", "UPPER.RS", ".rs", "\xff.rs", "x.rsx"};
  for (const auto& name : others) test::write_file(folder / name, "other");
  fs::create_directories(folder / "99999999-999999-999.rs");  // a folder that sorts newest
  test::write_file(folder / "99999999-999999-999.rs" / "inside", "x");

  snapshot_history_blocking(home.path(), "s", "new text");

  auto kept = copies(folder);
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept.front().first, "20000101-000000-001") << "the oldest copy went";
  EXPECT_EQ(kept[198].first, "20000101-000000-199");
  EXPECT_EQ(kept.back().second, "new text");
  for (const auto& name : others) EXPECT_EQ(test::read_file(folder / name), "other") << name;
  EXPECT_TRUE(fs::exists(folder / "99999999-999999-999.rs" / "inside"));

  // The newest copy is the one compared: the same text again adds and removes nothing.
  snapshot_history_blocking(home.path(), "s", "new text");
  EXPECT_EQ(copies(folder), kept);
}

TEST(History, ListingSkipsWhatIsNotACopy) {
  test::TempDir dir;
  test::write_file(dir / "20240101-000000-000.rs", "a");
  test::write_file(dir / "20240101-000000-000-1.rs", "b");
  test::write_file(dir / "a.txt", "c");
  auto entries = list_history_files(dir.path());
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.stem < b.stem; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (HistoryEntry{dir / "20240101-000000-000.rs", "20240101-000000-000"}));
  EXPECT_EQ(entries[1].stem, "20240101-000000-000-1");
  EXPECT_TRUE(list_history_files(dir / "missing").empty());
  EXPECT_TRUE(list_history_files(dir / "a.txt").empty());
}

TEST(History, ASecondCopyInTheSameStampGetsACounter) {
  test::TempDir dir;
  const std::string stamp = "20240102-030405-006";
  EXPECT_EQ(next_history_path(dir.path(), stamp), dir / (stamp + ".rs"));
  test::write_file(dir / (stamp + ".rs"), "a");
  EXPECT_EQ(next_history_path(dir.path(), stamp), dir / (stamp + "-1.rs"));
  test::write_file(dir / (stamp + "-1.rs"), "b");
  test::write_file(dir / (stamp + "-3.rs"), "c");
  EXPECT_EQ(next_history_path(dir.path(), stamp), dir / (stamp + "-2.rs"));
  // The counter suffix sorts after the plain stamp, so the later copy counts as the newer one.
  EXPECT_GT(stamp + "-1", stamp);
}

TEST(History, TheStampIsLocalTimeWithMilliseconds) {
  const timespec instant{1704164645, 6'999'999};  // 2024-01-02 03:04:05.006999999 UTC
  struct Case {
    const char* tz;
    const char* stamp;
  } cases[] = {{"UTC0", "20240102-030405-006"}, {"XYZ-2", "20240102-050405-006"}, {"XYZ+4", "20240101-230405-006"}};
  for (const auto& c : cases) {
    test::ScopedEnv tz("TZ", c.tz);
    tzset();
    EXPECT_EQ(history_stamp(instant), c.stamp) << c.tz;
  }
  tzset();
}

TEST(History, AFailedWriteIsLoggedAndRemovesNothing) {
  test::TempDir home;
  test::write_file(home / "history", "a file where the folder should be");
  auto& log = test::LogCapture::instance();
  log.take();
  snapshot_history_blocking(home.path(), "s", "text");
  auto events = log.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].target, "zephrin_core::engine");
  EXPECT_TRUE(events[0].message.starts_with("history snapshot failed: ")) << events[0].message;
  EXPECT_EQ(test::read_file(home / "history"), "a file where the folder should be");
}

// A copy longer than the text cannot equal it, so it is not read: a sparse terabyte as the newest
// copy costs nothing and counts as different.
TEST(History, ANewestCopyLongerThanTheTextIsDifferentUnread) {
  test::TempDir home;
  const fs::path folder = history_folder(home.path(), "s");
  const fs::path huge = folder / "29991231-235959-999.rs";
  test::write_file(huge, "");
  fs::resize_file(huge, std::uint64_t{1} << 40);
  auto& log = test::LogCapture::instance();
  log.take();
  snapshot_history_blocking(home.path(), "s", "text");
  EXPECT_TRUE(log.take().empty());
  const auto entries = list_history_files(folder);
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) {
    if (entry.path != huge) {
      EXPECT_EQ(test::read_file(entry.path), "text");
    }
  }
}

// A link planted at the history folder, or at the script's folder in it, would have the copy written
// and the pruning done outside the home: the copy fails instead, and nothing outside is touched.
TEST(History, NeverWritesOrPrunesThroughAPlantedLink) {
  test::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path outside = dir / "outside";
  for (int i = 0; i < 250; ++i) test::write_file(outside / fmt::format("20000101-000000-{:03}.rs", i), "mine");
  auto& log = test::LogCapture::instance();
  for (const fs::path& link : {home / "history", history_folder(home, "s")}) {
    SCOPED_TRACE(link);
    fs::remove_all(home);
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(outside, link);
    log.take();
    snapshot_history_blocking(home, "s", "text");
    const auto events = log.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Warn);
    EXPECT_TRUE(events[0].message.starts_with("history snapshot failed: ")) << events[0].message;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 250);
}

}  // namespace
}  // namespace zephrin::core
