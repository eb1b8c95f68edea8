#include "core/settings/home_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "core/settings/settings.h"
#include "tests/support/file_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

using std::nullopt;
using Opt = std::optional<std::string>;

TEST(ResolveHomeFolder, FromTheEnvironment) {
  const auto cwd = std::filesystem::current_path();
  struct Row {
    const char* name;
    Opt zephrin_home, userprofile, home;
    std::filesystem::path expected;
  };
  const Row rows[] = {
      {"ZEPHRIN_HOME is the folder itself", "/srv/zh", "/p", "/h", "/srv/zh"},
      {"relative ZEPHRIN_HOME is made absolute", "rel/zh", nullopt, "/h", cwd / "rel/zh"},
      {"ZEPHRIN_HOME keeps dot-dot (no link resolution)", "/a/../b", nullopt, nullopt, "/a/../b"},
      {"empty ZEPHRIN_HOME is ignored", "", "/p", "/h", "/p/.zephrin"},
      {"USERPROFILE wins over HOME", nullopt, "/p", "/h", "/p/.zephrin"},
      {"HOME when USERPROFILE is unset", nullopt, nullopt, "/home/me", "/home/me/.zephrin"},
      {"HOME with a trailing slash", nullopt, nullopt, "/home/me/", "/home/me/.zephrin"},
      {"empty USERPROFILE: current folder, HOME not consulted", nullopt, "", "/h", cwd / ".zephrin"},
      {"empty HOME: current folder", nullopt, nullopt, "", cwd / ".zephrin"},
      {"nothing set: current folder", nullopt, nullopt, nullopt, cwd / ".zephrin"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::ScopedEnv z("ZEPHRIN_HOME", row.zephrin_home);
    test::ScopedEnv u("USERPROFILE", row.userprofile);
    test::ScopedEnv h("HOME", row.home);
    EXPECT_EQ(resolve_home_folder(), row.expected);
  }
}

mode_t mode_of(const std::filesystem::path& p) {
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
  EXPECT_EQ(mode_of(home), 0700u);
  ASSERT_TRUE(trailing.has_value()) << trailing.error().text();
  EXPECT_EQ(mode_of(tmp / "c" / "home"), 0700u);
}

TEST(EnsurePrivateFolder, LeavesAnExistingFolderAndRefusesAFile) {
  test::TempDir tmp;
  std::filesystem::create_directory(tmp / "home");
  std::filesystem::permissions(tmp / "home", std::filesystem::perms(0750));
  test::write_file(tmp / "home" / "keep", "x");
  ASSERT_TRUE(ensure_private_folder(tmp / "home").has_value());
  EXPECT_EQ(mode_of(tmp / "home"), 0750u);
  EXPECT_EQ(test::read_file(tmp / "home" / "keep"), "x");

  test::write_file(tmp / "file", "x");
  auto r = ensure_private_folder(tmp / "file");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("could not create"), std::string::npos) << r.error().text();
  EXPECT_FALSE(ensure_private_folder(tmp / "file" / "below").has_value());
}

}  // namespace
}  // namespace zephrin::core
