// zephrin_cli fmt, end to end: the built program against the real rustfmt.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/cli/cli_child.h"
#include "tests/support/rust_test_home.h"

namespace zephrin::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMessy = "#!/usr/bin/env zephrin\nlet   x=1;\nif x>0 { println!(\"{}\",x); }";
// A macro rather than a constant, because only adjacent string literals join at compile time:
// kTidyLf is this text plus "\n", which a const char* could not provide.
#define TIDY "#!/usr/bin/env zephrin\nlet x = 1;\nif x > 0 {\n    println!(\"{}\", x);\n}"
constexpr const char* kTidy = TIDY;
constexpr const char* kTidyLf = TIDY "\n";
// kMessy with a final line feed, so the tests cover both endings: this one must format to kTidyLf,
// kMessy to kTidy.
#define MESSY_LF "#!/usr/bin/env zephrin\nlet   x=1;\nif x>0 { println!(\"{}\",x); }\n"

class CliFmt : public ::testing::Test {
 protected:
  // The mode is set after the write and replaces whatever the file was created with, so the umask
  // has no effect on it. A folder within `name` is relative to the temporary folder.
  fs::path script(const std::string& name, const std::string& code, fs::perms mode) {
    const fs::path path = home_.temp() / name;
    write_file(path, code);
    fs::permissions(path, mode);
    return path;
  }
  ChildOutcome cli(std::vector<std::string> args) { return run_cli_child(home_.home(), std::move(args)); }
  RustTestHome home_;
};

// Follows symlinks, so a link gives its target's mode. The mask keeps just the permission bits,
// comparable with the mode given to script().
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

TEST_F(CliFmt, PrintsTheFormattedScriptAndLeavesTheFile) {
  const auto file = script("cb_fmt_print.rs", kMessy, fs::perms::owner_read | fs::perms::owner_write);
  const auto outcome = cli({"fmt", file.string()});
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  // The shebang stays as written; no final line feed, since the file had none.
  EXPECT_EQ(outcome.out, kTidy);
  EXPECT_EQ(read_file(file), kMessy);
}

TEST_F(CliFmt, WriteKeepsAnExecutableScriptsMode) {
  // 0750: the execute bits and the closed access for others would both show a rewrite that fell
  // back to a default such as 0644.
  const auto mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
  const auto file = script("cb_fmt_exec.rs", MESSY_LF, mode);
  const auto outcome = cli({"fmt", "--write", file.string()});
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(read_file(file), kTidyLf);
  EXPECT_EQ(mode_of(file), mode);
}

TEST_F(CliFmt, WriteThroughASymlinkRewritesItsTarget) {
  fs::create_directories(home_.temp() / "real");
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  const auto target = script("real/cb_fmt_target.rs", kMessy, mode);
  const auto link = home_.temp() / "cb_fmt_link.rs";
  // The link's text is relative, so it resolves from the link's own folder, not from the working
  // directory of the program.
  fs::create_symlink(fs::path("real") / "cb_fmt_target.rs", link);

  // The flag follows the path here and precedes it in the other tests; both orders must work.
  const auto outcome = cli({"fmt", link.string(), "--write"});
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  // Fatal, since read_symlink throws on a path that is no longer a link.
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), fs::path("real") / "cb_fmt_target.rs");
  EXPECT_EQ(read_file(target), kTidy);
  EXPECT_EQ(mode_of(target), mode);
  // The temporary file went beside the target and is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.temp() / "real"), fs::directory_iterator()), 1);
}

TEST_F(CliFmt, SyntaxErrorLeavesTheFileAndExitsOne) {
  const std::string broken = "let x = ;\nprintln!(\"{}\", x);\n";
  const auto file = script("cb_fmt_broken.rs", broken, fs::perms::owner_read | fs::perms::owner_write);
  const auto outcome = cli({"fmt", "--write", file.string()});
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("error"), std::string::npos) << outcome.err;
  EXPECT_TRUE(outcome.err.ends_with("\n"));
  EXPECT_FALSE(outcome.err.starts_with("Error: "));  // a formatting failure is not an error chain
  EXPECT_EQ(read_file(file), broken);
}

}  // namespace
}  // namespace zephrin::test
