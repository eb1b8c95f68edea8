/*
 * Checks where the tools of a Rust toolchain are found and what command runs one. The ToolLookup
 * tests start with four variables unset in an empty temporary folder, lay out small files there
 * and set just the variables a case needs. The RealToolchain tests instead rely on a Rust
 * installation under the HOME of whoever runs them. Environment and current folder belong to the
 * whole process, so these tests must not run on parallel threads within it.
 */
#include "core/toolchain/toolchain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/file_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

using std::nullopt;

// Callers pass paths whose folders do not exist yet and rely on write_file to create them.
void make_file(const std::filesystem::path& p) {
  test::write_file(p, "#!/bin/sh\n");
  std::filesystem::permissions(p, std::filesystem::perms(0755));
}

/// Runs a test in a fresh current folder.
class ScopedCwd {
 public:
  // The old folder is read in the initializer, before the body changes it, so the destructor can
  // go back.
  explicit ScopedCwd(const std::filesystem::path& p) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(p);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

/// Every variable the look-up reads starts unset, in an empty current folder.
class ToolLookup : public ::testing::Test {
 protected:
  // Order matters: cwd_ needs tmp_ to be built first, and as the last member it is destroyed
  // first, so the process has left the folder before tmp_ goes away.
  test::TempDir tmp_;
  test::ScopedEnv cargo_home_{"CARGO_HOME", nullopt};
  test::ScopedEnv userprofile_{"USERPROFILE", nullopt};
  test::ScopedEnv home_{"HOME", nullopt};
  test::ScopedEnv path_{"PATH", nullopt};
  ScopedCwd cwd_{tmp_.path()};
};

TEST_F(ToolLookup, CargoHomeRules) {
  make_file(tmp_ / "explicit/bin/cargo");
  make_file(tmp_ / "profile/.cargo/bin/cargo");
  make_file(tmp_ / "home/.cargo/bin/cargo");
  make_file(tmp_ / ".cargo/bin/cargo");  // the current folder's
  const std::string t = tmp_.path().string();
  struct Row {
    const char* name;
    std::optional<std::string> cargo_home, userprofile, home;
    std::filesystem::path expected;
  };
  // An empty CARGO_HOME is passed over, but an empty USERPROFILE still counts as set and hides
  // HOME. Paths compare piece by piece, so the leading "./" in the expected value is significant.
  const Row rows[] = {
      {"CARGO_HOME itself", t + "/explicit", t + "/profile", t + "/home", tmp_ / "explicit/bin/cargo"},
      {"empty CARGO_HOME counts as unset", "", t + "/profile", t + "/home", tmp_ / "profile/.cargo/bin/cargo"},
      {"USERPROFILE before HOME", nullopt, t + "/profile", t + "/home", tmp_ / "profile/.cargo/bin/cargo"},
      {"HOME when USERPROFILE is unset", nullopt, nullopt, t + "/home", tmp_ / "home/.cargo/bin/cargo"},
      {"empty USERPROFILE: current folder, HOME not consulted", nullopt, "", t + "/home", "./.cargo/bin/cargo"},
      {"nothing set: current folder", nullopt, nullopt, nullopt, "./.cargo/bin/cargo"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // These override the fixture's unset variables for one row and end with the loop body, so no
    // row sees another's values.
    test::ScopedEnv c("CARGO_HOME", row.cargo_home);
    test::ScopedEnv u("USERPROFILE", row.userprofile);
    test::ScopedEnv h("HOME", row.home);
    EXPECT_EQ(find_tool("cargo"), row.expected);
  }
}

TEST_F(ToolLookup, CargoHomeWithoutTheToolFallsThroughToPathNotToTheProfile) {
  std::filesystem::create_directories(tmp_ / "empty-cargo-home/bin");
  make_file(tmp_ / "profile/.cargo/bin/cargo");
  make_file(tmp_ / "p2/cargo");
  test::ScopedEnv c("CARGO_HOME", (tmp_ / "empty-cargo-home").string());
  test::ScopedEnv u("USERPROFILE", (tmp_ / "profile").string());
  // p1 is never created and p3 holds a cargo too, so the look-up has to get past a missing folder
  // and then stop at the first hit, p2. The cargo in the profile must stay unused, because a
  // CARGO_HOME that is set replaces it even without the tool.
  test::ScopedEnv p("PATH", (tmp_ / "p1").string() + ":" + (tmp_ / "p2").string() + ":" + (tmp_ / "p3").string());
  make_file(tmp_ / "p3/cargo");
  EXPECT_EQ(find_tool("cargo"), tmp_ / "p2/cargo");
}

TEST_F(ToolLookup, FoldersAndBrokenLinksAreSkippedAndLinksFollowed) {
  std::filesystem::create_directories(tmp_ / "ch/bin/cargo");  // a folder named like the tool
  std::filesystem::create_directories(tmp_ / "a");
  std::filesystem::create_symlink(tmp_ / "missing", tmp_ / "a/cargo");
  make_file(tmp_ / "real/cargo-1.80");
  std::filesystem::create_directories(tmp_ / "b");
  std::filesystem::create_symlink(tmp_ / "real/cargo-1.80", tmp_ / "b/cargo");
  test::ScopedEnv c("CARGO_HOME", (tmp_ / "ch").string());
  test::ScopedEnv p("PATH", (tmp_ / "a").string() + ":" + (tmp_ / "b").string());
  // The result is the path of the link, not of the cargo-1.80 it points to. The folder in
  // CARGO_HOME and the dangling link in a are both passed over on the way.
  EXPECT_EQ(find_tool("cargo"), tmp_ / "b/cargo");
  EXPECT_TRUE(path_is_file(find_tool("cargo")));
}

TEST_F(ToolLookup, PathEntries) {
  make_file(tmp_ / "rust-analyzer");  // in the current folder
  make_file(tmp_ / "bin/rust-analyzer");
  make_file(tmp_ / "with\\backslash/rust-analyzer");
  struct Row {
    const char* name;
    std::optional<std::string> path;
    std::filesystem::path expected;
  };
  const std::string t = tmp_.path().string();
  // A hit in the current folder through an empty entry gives the bare name, the same path as when
  // nothing is found. In the third row the empty entry between the two colons wins before bin is
  // reached. Quotes are part of a folder's name, so the quoted bin matches nothing although the
  // real one holds the tool.
  const Row rows[] = {
      {"unset PATH: bare name", nullopt, "rust-analyzer"},
      {"empty PATH is one entry: the current folder", "", "rust-analyzer"},
      {"empty entry is the current folder", t + "/none::" + t + "/bin", "rust-analyzer"},
      {"trailing empty entry", t + "/none:", "rust-analyzer"},
      {"relative entry", "bin", "bin/rust-analyzer"},
      {"no quote removal, backslash is a name character", "\"" + t + "/bin\":" + t + "/with\\backslash",
       tmp_ / "with\\backslash/rust-analyzer"},
      {"first hit wins", t + "/bin:" + t + "/with\\backslash", tmp_ / "bin/rust-analyzer"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::ScopedEnv p("PATH", row.path);
    EXPECT_EQ(find_tool("rust-analyzer"), row.expected);
  }
}

TEST_F(ToolLookup, NotFoundGivesTheBareNameWhichIsNoFile) {
  test::ScopedEnv p("PATH", (tmp_ / "none").string());
  const auto found = find_tool("cargo");
  EXPECT_EQ(found, "cargo");
  // Relative paths are never files, not even when they exist relative to the current folder.
  make_file(tmp_ / "cargo");
  EXPECT_FALSE(path_is_file(found));
  EXPECT_FALSE(path_is_file("./cargo"));
  EXPECT_TRUE(path_is_file(tmp_ / "cargo"));
  EXPECT_FALSE(path_is_file(tmp_.path()));
  EXPECT_FALSE(path_is_file(tmp_ / "nothing"));
  EXPECT_FALSE(path_is_file(""));
}

TEST_F(ToolLookup, ResolvesAllFiveToolsWithTheTrimmedName) {
  for (const char* tool : {"cargo", "rustc", "rustfmt", "rust-analyzer", "rustup"}) make_file(tmp_ / "ch/bin" / tool);
  test::ScopedEnv c("CARGO_HOME", (tmp_ / "ch").string());
  struct Row {
    std::string toolchain;
    std::string name;
  };
  // Trimming goes beyond ASCII: the third row has U+3000 in front, and U+00A0 and a line feed
  // behind. A name of blanks alone ends up empty, the same as no toolchain chosen.
  const Row rows[] = {
      {"stable", "stable"},
      {"  nightly\t", "nightly"},
      {"\xE3\x80\x80"
       "1.80.0\xC2\xA0\n",
       "1.80.0"},  // ideographic and no-break spaces
      {"   ", ""},
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.toolchain));
    Settings settings;
    settings.toolchain = row.toolchain;
    const Toolchain t = resolve_toolchain(settings);
    EXPECT_EQ(t.name, row.name);
    EXPECT_EQ(t.cargo, tmp_ / "ch/bin/cargo");
    EXPECT_EQ(t.rustc, tmp_ / "ch/bin/rustc");
    EXPECT_EQ(t.rustfmt, tmp_ / "ch/bin/rustfmt");
    EXPECT_EQ(t.rust_analyzer, tmp_ / "ch/bin/rust-analyzer");
    EXPECT_EQ(t.rustup, tmp_ / "ch/bin/rustup");

    // The toolchain travels in the RUSTUP_TOOLCHAIN variable and not as an argument, so args stays
    // empty whichever name is chosen.
    const auto command = tool_command(t.name, t.rustfmt);
    EXPECT_EQ(command.program, t.rustfmt);
    EXPECT_TRUE(command.args.empty());
    if (row.name.empty()) {
      // The inherited value, if any, stays.
      EXPECT_TRUE(command.env.empty());
      // The second argument plays the inherited value: beta comes back when the command sets
      // nothing itself, and gives way to the row's name when it does.
      EXPECT_EQ(command.env_value("RUSTUP_TOOLCHAIN", "beta"), "beta");
    } else {
      EXPECT_EQ(command.env_value("RUSTUP_TOOLCHAIN", "beta"), row.name);
      EXPECT_EQ(command.env.size(), 1u);
    }
  }
}

TEST(TargetDirOf, JoinsTarget) {
  EXPECT_EQ(target_dir_of("/a/b"), std::filesystem::path("/a/b/target"));
  EXPECT_EQ(target_dir_of("/home/me/.zephrin"), std::filesystem::path("/home/me/.zephrin/target"));
}

TEST(RealToolchain, FindsCargoThroughPath) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const auto bin = std::filesystem::path(home) / ".cargo/bin";
  ASSERT_TRUE(std::filesystem::is_regular_file(bin / "cargo")) << "no cargo in " << bin;
  test::TempDir empty;
  test::ScopedEnv c("CARGO_HOME", empty.path().string());  // its bin holds no cargo
  const char* old_path = std::getenv("PATH");
  // The old PATH is read before this replaces it, and a null one becomes empty text because a
  // string cannot be built from null. The bin folder stands before the old entries, so a cargo
  // elsewhere on the machine cannot win.
  test::ScopedEnv p("PATH", (empty / "none").string() + ":" + bin.string() + ":" + (old_path ? old_path : ""));
  const auto cargo = find_tool("cargo");
  EXPECT_EQ(cargo, bin / "cargo");
  EXPECT_TRUE(path_is_file(cargo));
  EXPECT_EQ(::access(cargo.c_str(), X_OK), 0);
}

TEST(RealToolchain, FindsCargoInTheDefaultCargoHome) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  // With these three unset, HOME alone can lead to the tools, so a hit proves the default folder
  // and not a PATH entry.
  test::ScopedEnv c("CARGO_HOME", nullopt);
  test::ScopedEnv u("USERPROFILE", nullopt);
  test::ScopedEnv p("PATH", nullopt);
  EXPECT_EQ(find_tool("rustc"), std::filesystem::path(home) / ".cargo/bin/rustc");
  EXPECT_TRUE(path_is_file(find_tool("rustfmt")));
}

}  // namespace
}  // namespace zephrin::core
