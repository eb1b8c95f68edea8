// The export folder check, the package listing, and build errors named in the agent's own lines.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "agent/tools/build_errors.h"
#include "agent/tools/export_folder.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::agent {
namespace {

namespace fs = std::filesystem;

// Zero padding makes text order match number order: 9 gives "f009", which sorts before "f010". The
// listing test relies on this when it expects "many/f000" first among its numbered files. The
// buffer holds the "f", up to six digits and the ending null; snprintf would cut anything longer.
std::string fmt_name(int i) {
  char name[8];
  std::snprintf(name, sizeof name, "f%03d", i);
  return name;
}

TEST(CheckExportFolder, AcceptsNewEmptyOrEarlierExportsOnly) {
  test::TempDir dir;
  EXPECT_TRUE(check_export_folder(dir / "new"));
  fs::create_directory(dir / "empty");
  EXPECT_TRUE(check_export_folder(dir / "empty"));

  // One unrelated file is enough to have a folder refused, and the message has to match word for
  // word, quoted path included.
  test::write_file(dir / "unrelated" / "notes.txt", "x");
  EXPECT_EQ(check_export_folder(dir / "unrelated").error().display(),
            "'" + (dir / "unrelated").string() +
                "' is not empty and is not an earlier Zephrin export. Choose a new or empty folder.");

  // The folder is built up in steps: a main.rs with the export header is not enough without
  // Cargo.toml, and Cargo.toml has to be a file, not just a name that exists.
  const fs::path earlier = dir / "earlier";
  test::write_file(earlier / "src" / "main.rs", "// Exported from Zephrin (x). Script line N is line N + 2\n");
  EXPECT_FALSE(check_export_folder(earlier)) << "no Cargo.toml";
  fs::create_directory(earlier / "Cargo.toml");
  EXPECT_FALSE(check_export_folder(earlier)) << "Cargo.toml is a folder";
  // The folder has to go first, since a file cannot be written under a name a directory holds.
  fs::remove(earlier / "Cargo.toml");
  test::write_file(earlier / "Cargo.toml", "[package]\n");
  // Build output left beside the two expected files must not turn an earlier export away.
  test::write_file(earlier / "target" / "release" / "script", "");
  EXPECT_TRUE(check_export_folder(earlier));

  // A plain file at the path gives the system's own error, 20 (not a directory), after the path,
  // not the "is not empty" message.
  test::write_file(dir / "file", "x");
  const std::string failed = check_export_folder(dir / "file").error().display();
  EXPECT_TRUE(failed.starts_with((dir / "file").string() + ": ")) << failed;
  EXPECT_NE(failed.find("(os error 20)"), std::string::npos) << failed;
}

TEST(CheckExportFolder, AFolderThatCannotBeReadIsNotNew) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  test::TempDir dir;
  // The parent is locked, not the folder being checked, so even looking up "inner" fails. That
  // failure must not be taken for a path that does not exist yet, which would be accepted.
  fs::create_directories(dir / "locked" / "inner");
  ::chmod((dir / "locked").c_str(), 0);
  // The result is kept and the mode restored before any assertion, because a failing ASSERT_FALSE
  // leaves the test at once and the folder would stay locked.
  const auto checked = check_export_folder(dir / "locked" / "inner");
  ::chmod((dir / "locked").c_str(), 0700);
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().display().find("Permission denied"), std::string::npos) << checked.error().display();
}

TEST(CheckExportFolder, APathThatCannotBeLookedUpIsNotNew) {
  // What the path runs into, not its mode, stops the look-up, so this holds for root too.
  test::TempDir dir;
  test::write_file(dir / "file", "x");
  // The link's target is relative to its own folder, so it points to itself and resolving it ends
  // in error 40, too many links.
  fs::create_symlink("loop", dir / "loop");
  const struct {
    fs::path folder;
    std::string os_error;
  } cases[] = {
      {dir / "file" / "inner", "(os error 20)"},
      {dir / "loop", "(os error 40)"},
  };
  for (const auto& c : cases) {
    const auto checked = check_export_folder(c.folder);
    // This must stop the test on failure, as the next line reads an error that an accepted folder
    // does not have.
    ASSERT_FALSE(checked) << c.folder;
    const std::string text = checked.error().display();
    EXPECT_TRUE(text.starts_with(c.folder.string() + ": ")) << text;
    EXPECT_NE(text.find(c.os_error), std::string::npos) << text;
  }
}

TEST(ListExportFiles, SortedRelativeAndCut) {
  test::TempDir dir;
  // With Cargo.toml, the link and src/main.rs this makes 253 entries, enough to pass the limit of
  // 200. The numbered files are written first, so Cargo.toml at index 0 comes from sorting, not
  // creation order.
  for (int i = 0; i < 250; ++i) test::write_file(dir.path() / "many" / fmt_name(i), "");
  test::write_file(dir / "Cargo.toml", "");
  test::write_file(dir / "src" / "main.rs", "");
  fs::create_directory_symlink(dir / "src", dir / "linked");
  const auto files = list_export_files(dir.path());
  ASSERT_EQ(files.size(), 200u);
  EXPECT_EQ(files[0], "Cargo.toml");
  EXPECT_EQ(files[1], "linked");  // a link is listed, never followed
  // The folder "many" would sort just before its files, so finding f000 here shows that plain
  // folders are not listed themselves.
  EXPECT_EQ(files[2], "many/f000");
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
}

TEST(CountLines, CountsAFinalLineWithoutItsFeed) {
  EXPECT_EQ(count_lines(""), 0u);
  EXPECT_EQ(count_lines("a"), 1u);
  EXPECT_EQ(count_lines("a\nb"), 2u);
  // A CRLF pair ends one line, and the last feed does not open a third.
  EXPECT_EQ(count_lines("a\r\nb\r\n"), 2u);
}

TEST(RewriteMainRsLines, NamesTheAgentsLines) {
  // In these cases the new number is the old one minus 2, minus h, plus o: 10 with 4 and 2 gives
  // 6, and 9 with 3 and 6 gives 10. Results below 1 become 1, as does a number too large for 32
  // bits. Only src/main.rs followed by a number is renamed, along with any folders before it.
  // Colour codes and outer blank space go too. Each excerpt gets its own gutter width, so 11
  // turning into 9 narrows it by one column and 9 turning into 10 widens it.
  struct Case {
    std::string in;
    std::uint32_t h, o;
    std::string out;
  } cases[] = {
      {"at src/main.rs:1 and src/main.rs:3:7 and src/main.rs:10:2", 0, 0,
       "at script.rs:1 and script.rs:1:7 and script.rs:8:2"},
      {"--> src/main.rs:10:5", 4, 2, "--> script.rs:6:5"},
      {"C:\\p\\src\\main.rs:12 /x/src/lib.rs:12 main.rs:12", 0, 0, "C:\\p\\script.rs:10 /x/src/lib.rs:12 main.rs:12"},
      {"src/main.rs:99999999999", 0, 0, "script.rs:1"},
      {"\n\n\x1b[1;31merror\x1b[0m: src/main.rs:5\n\n", 0, 0, "error: script.rs:3"},
      {"src/main.rs:", 0, 0, "src/main.rs:"},
      // excerpts are numbered like the references above them, in a gutter as wide as their numbers
      {"   Compiling s v0.1.0 (/x)\n"
       "error[E0425]: cannot find value `y` in this scope\n"
       "  --> src/main.rs:12:13\n"
       "   |\n"
       "12 |     let x = y;\n"
       "   |             ^ not found in this scope\n"
       "\n"
       "warning: unused variable: `x`\n"
       "  --> src/main.rs:11:9\n"
       "   |\n"
       "11 |     let x = 1;\n"
       "   |         ^\n"
       "   |\n"
       "   = note: `#[warn(unused_variables)]` on by default\n"
       "\n"
       "error: could not compile `s` (bin \"s\") due to 1 previous error",
       0, 0,
       "Compiling s v0.1.0 (/x)\n"
       "error[E0425]: cannot find value `y` in this scope\n"
       "  --> script.rs:10:13\n"
       "   |\n"
       "10 |     let x = y;\n"
       "   |             ^ not found in this scope\n"
       "\n"
       "warning: unused variable: `x`\n"
       " --> script.rs:9:9\n"
       "  |\n"
       "9 |     let x = 1;\n"
       "  |         ^\n"
       "  |\n"
       "  = note: `#[warn(unused_variables)]` on by default\n"
       "\n"
       "error: could not compile `s` (bin \"s\") due to 1 previous error"},
      {"error: e\n --> src/main.rs:9:1\n  |\n9 | f()\n  | ^", 3, 6,
       "error: e\n  --> script.rs:10:1\n   |\n10 | f()\n   | ^"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_main_rs_lines(c.in, c.h, c.o), c.out) << c.in;
  // Exactly 12000 characters pass untouched; beyond that the cut note is added after the 12000
  // kept, so the result is slightly longer than the limit.
  EXPECT_EQ(rewrite_main_rs_lines(std::string(12000, 'x'), 0, 0), std::string(12000, 'x'));
  EXPECT_EQ(rewrite_main_rs_lines(std::string(15000, 'x'), 0, 0), std::string(12000, 'x') + "\n... (cut)");
}

}  // namespace
}  // namespace zephrin::agent
