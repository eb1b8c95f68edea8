/*
 * Checks, row by row, which of three environment variables decides the home folder: a non-empty
 * ZEPHRIN_HOME is the folder itself, otherwise .zephrin goes under USERPROFILE, then HOME, then
 * the current folder. Each row gives all three a state before the call, so a value from the
 * developer's own shell can't decide a result.
 */
#include "core/settings/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/scoped_env.h"

namespace zephrin::core {
namespace {

using std::nullopt;
using Opt = std::optional<std::string>;

TEST(ResolveHomeFolder, FromTheEnvironment) {
  // Relative results are built on this folder: started in /w, "rel/zh" must give /w/rel/zh.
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
    // Paths compare element by element, without touching the disk, so /a/../b would not pass for
    // /b.
    EXPECT_EQ(resolve_home_folder(), row.expected);
  }
}

}  // namespace
}  // namespace zephrin::core
