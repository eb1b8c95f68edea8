// Locks that other processes see: util-linux's flock(1) is the other process.
#include "core/platform/file_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "core/platform/command.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core::platform {
namespace {

namespace fs = std::filesystem;

/// Exit code of `flock -n path true`: 0 when it got the lock, 1 when someone holds it.
int other_process_tries(const fs::path& path) {
  Command command;
  command.program = "flock";
  command.args = {"-n", path.string(), "true"};
  command.stdin_mode = Stdio::Null;
  return test::run_child(std::move(command)).code;
}

TEST(FileLock, HeldUntilDroppedAgainstOtherProcessesAndOtherOpensOfOurs) {
  test::TempDir dir;
  const fs::path path = dir / "set.lock";
  ASSERT_EQ(other_process_tries(path), 0);  // nobody holds it (and flock created it)
  {
    auto held = try_lock_file(path);
    ASSERT_TRUE(held) << held.error().text();
    ASSERT_TRUE(held->has_value());
    EXPECT_EQ(other_process_tries(path), 1);
    auto second = try_lock_file(path);  // a second holder in this process waits like any other
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_FALSE(second->has_value());
  }
  EXPECT_EQ(other_process_tries(path), 0);
  auto again = try_lock_file(path);
  ASSERT_TRUE(again && again->has_value());
}

TEST(FileLock, CreatesAPrivateFileAndRefusesALinkOrAFolder) {
  test::TempDir dir;
  auto created = try_lock_file(dir / "new.lock");
  ASSERT_TRUE(created && created->has_value());
  EXPECT_EQ(fs::status(dir / "new.lock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  fs::create_symlink(dir / "elsewhere", dir / "link.lock");
  fs::create_directory(dir / "folder.lock");
  for (const auto& [name, code] : {std::pair{"link.lock", ELOOP}, std::pair{"folder.lock", EISDIR}}) {
    auto refused = try_lock_file(dir / name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().os_code, code) << name;
    EXPECT_EQ(refused.error().path, (dir / name).string());
  }
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

}  // namespace
}  // namespace zephrin::core::platform
