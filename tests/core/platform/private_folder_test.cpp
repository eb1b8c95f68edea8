#include "core/platform/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core::platform {
namespace {

mode_t permissions_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(EnsurePrivateFolder, CreatesParentsAndALeafOnlyTheOwnerCanEnter) {
  test::TempDir tmp;
  // A umask that takes the owner's bits must not leave an unusable home folder.
  const mode_t old = ::umask(0277);
  const auto home = tmp / "a" / "b" / ".zephrin";
  auto made = ensure_private_folder(home);
  const auto trailing = ensure_private_folder(tmp.path() / "c" / "home/");
  ::umask(old);
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_EQ(permissions_of(home), 0700u);
  ASSERT_TRUE(trailing.has_value()) << trailing.error().text();
  EXPECT_EQ(permissions_of(tmp / "c" / "home"), 0700u);
}

TEST(EnsurePrivateFolder, LeavesAnExistingFolderAndRefusesAFile) {
  test::TempDir tmp;
  std::filesystem::create_directory(tmp / "home");
  std::filesystem::permissions(tmp / "home", std::filesystem::perms(0750));
  test::write_file(tmp / "home" / "keep", "x");
  ASSERT_TRUE(ensure_private_folder(tmp / "home").has_value());
  EXPECT_EQ(permissions_of(tmp / "home"), 0750u);
  EXPECT_EQ(test::read_file(tmp / "home" / "keep"), "x");

  test::write_file(tmp / "file", "x");
  auto r = ensure_private_folder(tmp / "file");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("could not create"), std::string::npos) << r.error().text();
  EXPECT_FALSE(ensure_private_folder(tmp / "file" / "below").has_value());
}

}  // namespace
}  // namespace zephrin::core::platform
