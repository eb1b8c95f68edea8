// A private name for a file that others replace: the link keeps the content it was taken with.
#include "core/platform/private_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <filesystem>
#include <string>

#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core::platform {
namespace {

namespace fs = std::filesystem;

bool same_file_system(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// What a build does to cargo's program: a new file takes the name (by rename, or unlinked and
// written again); the link still names the program as it was.
TEST(PrivateLink, KeepsTheContentWhateverReplacesTheOriginalAndGoesWhenDropped) {
  test::TempDir dir;
  const fs::path program = dir / "debug" / "s_script";
  test::write_file(program, "built from the first text");
  fs::permissions(program, fs::perms::owner_all);
  fs::path folder;
  {
    auto link = link_privately(program, dir / "runs");
    ASSERT_TRUE(link) << link.error().text();
    EXPECT_EQ(link->path().filename(), "s_script");
    EXPECT_EQ(link->path().parent_path().parent_path(), dir / "runs");
    folder = link->path().parent_path();
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(link->path()).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

    test::write_file(dir / "next", "built from the second text");
    fs::rename(dir / "next", program);
    EXPECT_EQ(test::read_file(link->path()), "built from the first text");
    fs::remove(program);
    test::write_file(program, "built from the third text");
    EXPECT_EQ(test::read_file(link->path()), "built from the first text");

    auto second = link_privately(program, dir / "runs");  // two runs at once get two names
    ASSERT_TRUE(second);
    EXPECT_NE(second->path(), link->path());
    EXPECT_EQ(test::read_file(second->path()), "built from the third text");
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::is_empty(dir / "runs"));
}

TEST(PrivateLink, FoldersLeftByEndedProcessesAreRemovedAndOthersKept) {
  test::TempDir dir;
  test::write_file(dir / "program", "x");
  const fs::path runs = dir / "runs";
  // pid 1 always lives; a pid past the kernel's limit never does.
  for (const char* name : {"1-aaaaaa", "4194305-bbbbbb", "notapid", "77"}) {
    fs::create_directories(runs / name);
    test::write_file(runs / name / "program", "old");
  }
  auto link = link_privately(dir / "program", runs);
  ASSERT_TRUE(link) << link.error().text();
  EXPECT_TRUE(fs::exists(runs / "1-aaaaaa"));
  EXPECT_FALSE(fs::exists(runs / "4194305-bbbbbb"));
  EXPECT_TRUE(fs::exists(runs / "notapid"));
  EXPECT_TRUE(fs::exists(runs / "77"));
}

TEST(PrivateLink, AcrossFileSystemsTheFileIsCopied) {
  const fs::path other = "/dev/shm";
  test::TempDir dir;
  if (!fs::is_directory(other) || same_file_system(dir.path(), other)) GTEST_SKIP() << "no second file system";
  test::write_file(dir / "program", "copied, not linked");
  const fs::path runs = other / ("zephrin-private-link-test-" + dir.path().filename().string());
  {
    auto link = link_privately(dir / "program", runs);
    ASSERT_TRUE(link) << link.error().text();
    test::write_file(dir / "program", "changed");
    EXPECT_EQ(test::read_file(link->path()), "copied, not linked");
  }
  fs::remove_all(runs);
}

TEST(PrivateLink, AMissingFileIsAnErrorThatLeavesNoFolder) {
  test::TempDir dir;
  auto link = link_privately(dir / "missing", dir / "runs");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().os_code, ENOENT);
  EXPECT_TRUE(fs::is_empty(dir / "runs"));
}

}  // namespace
}  // namespace zephrin::core::platform
