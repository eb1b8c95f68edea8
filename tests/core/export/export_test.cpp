// Package names, the folder copy and the files an export writes; no cargo runs here.
#include "core/export/export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/dump/dump_crate.h"
#include "core/script/header.h"
#include "core/script/wrap.h"
#include "core/toml/toml.h"
#include "tests/core/export/special_files.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;
using test::lines_of;
using test::read_file;
using test::TempDir;
using test::write_file;

std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) out[fs::relative(entry.path(), root).generic_string()] = read_file(entry.path());
  }
  return out;
}

TEST(CrateNameFrom, MapsNamesAndPaths) {
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"/work/My Script.rs", "my-script"},
      {"42.rs", "script-42"},
      {"!!!", "script-"},
      {"x--y", "x-y"},
      {".hidden", "hidden"},  // a leading dot is not an extension
      {".hidden.rs", "hidden"},
      {"a.b.c", "a-b"},  // only the last extension goes
      {"", "script-"},
      {"..", "script-"},
      {"/", "script-"},
      {"a/..", "a"},              // ends in "..": the whole text is mapped
      {"/work/tools/", "tools"},  // a trailing slash still names the folder
      {"/work/tools/.", "tools"},
      {"Build_App", "build-app"},
      {"-lead-and-trail-", "lead-and-trail"},
      {"caf\xc3\xa9 cr\xc3\xa8me", "caf-cr-me"},  // non-ASCII letters are separators
      {"bad\xff"
       "byte",
       "bad-byte"},
      {"back\\slash.rs", "back-slash"},  // a backslash is part of the file name here
      {"7up", "script-7up"},
      // cargo keeps these names for folders of its own build output; near names stay as they are.
      {"/work/build.rs", "build-script"},
      {"Deps.rs", "deps-script"},
      {"examples", "examples-script"},
      {"incremental.rs", "incremental-script"},
      {"builds.rs", "builds"},
      {"my build.rs", "my-build"},
      {"build.rs.bak", "build-rs"},
  };
  for (const auto& c : cases) EXPECT_EQ(crate_name_from(c.name), c.expected) << "name: " << c.name;
}

TEST(CopyFolderTree, CopiesNestedFilesAndReplacesSameNames) {
  TempDir dir;
  const fs::path source = dir / "source";
  write_file(source / "top.txt", "new top");
  write_file(source / "a" / "b" / "deep.txt", "deep");
  fs::create_directories(source / "empty");
  write_file(dir / "outside.txt", "through a link");
  fs::create_symlink(dir / "outside.txt", source / "link.txt");
  const fs::path destination = dir / "out" / "nested";
  write_file(destination / "top.txt", "old top that is longer");
  write_file(destination / "extra.txt", "mine");

  ASSERT_TRUE(copy_folder_tree(source, destination));
  EXPECT_EQ(
      files_below(destination),
      (std::map<std::string, std::string>{
          {"a/b/deep.txt", "deep"}, {"extra.txt", "mine"}, {"link.txt", "through a link"}, {"top.txt", "new top"}}));
  EXPECT_TRUE(fs::is_directory(destination / "empty"));
  EXPECT_FALSE(fs::is_symlink(destination / "link.txt"));
}

TEST(CopyFolderTree, ReportsWhatCannotBeCopied) {
  TempDir dir;
  auto missing = copy_folder_tree(dir / "missing", dir / "out");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code, ENOENT);

  // A link to a folder is not followed, so a link back up cannot make the copy endless.
  const fs::path looped = dir / "looped";
  write_file(looped / "file.txt", "x");
  fs::create_directory_symlink(looped, looped / "self");
  EXPECT_FALSE(copy_folder_tree(looped, dir / "looped-out"));

  // A pipe is not read: copying it would wait for a writer forever.
  const fs::path piped = dir / "piped";
  fs::create_directories(piped);
  ASSERT_EQ(::mkfifo((piped / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(copy_folder_tree(piped, dir / "piped-out"));
}

/// A fresh home, and a folder to export into.
struct ExportFixture {
  TempDir dir;
  fs::path home = dir / "home";
  fs::path destination = dir / "exported" / "my-tool";
};

const std::string kHeaderScript =
    "//! ```cargo\n"
    "//! [dependencies]\n"
    "//! my-lib = { path = \"../lib\" }\n"
    "//! serde = \"1.0.100\"\n"
    "//! \"odd name\" = \"2\"\n"
    "//! ```\n"
    "let marker_line_seven = 7;\n"
    "println!(\"{}\", marker_line_seven);\n";

TEST(ExportScriptProject, WritesTheManifestByteForByte) {
  const struct {
    std::string label;
    std::string script;
    std::string dependencies;
  } cases[] = {
      {"no header", "println!(\"hi\");\n",
       "serde = { features = [\"derive\"], version = \"1\" }\n"
       "zephrin-dump = { path = \"zephrin-dump\" }\n"},
      // Relative paths stay as written; a script's serde replaces the built-in one.
      {"header", kHeaderScript,
       "my-lib = { path = \"../lib\" }\n"
       "\"odd name\" = \"2\"\n"
       "serde = \"1.0.100\"\n"
       "zephrin-dump = { path = \"zephrin-dump\" }\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ExportFixture f;
    auto exported = export_script_project(f.home, Settings{}, "My Tool", c.script, f.destination);
    ASSERT_TRUE(exported) << exported.error().text();
    EXPECT_EQ(exported->folder, f.destination);
    EXPECT_EQ(read_file(f.destination / "Cargo.toml"),
              "[package]\n"
              "name = \"my-tool\"\n"
              "version = \"0.1.0\"\n"
              "edition = \"2024\"\n"
              "\n"
              "[workspace]\n"
              "\n"
              "[dependencies]\n" +
                  c.dependencies +
                  "\n"
                  "[lints.rust]\n"
                  "unused = \"allow\"\n"
                  "redundant_semicolons = \"allow\"\n");
  }
}

TEST(ExportScriptProject, WritesMainSourceGitignoreAndDumpCrate) {
  ExportFixture f;
  ASSERT_TRUE(export_script_project(f.home, Settings{}, "/work/My Tool.rs", kHeaderScript, f.destination));

  const std::string main_rs = read_file(f.destination / "src" / "main.rs");
  const auto wrapped = wrap_script(kHeaderScript, std::nullopt);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(main_rs, "// Exported from Zephrin (/work/My Tool.rs). Script line N is line N + 2 of this file.\n" +
                         wrapped->main_rs);
  // The comment's promise: script line 7 is line 9.
  const auto lines = lines_of(main_rs);
  ASSERT_GE(lines.size(), 9u);
  EXPECT_NE(lines[8].find("marker_line_seven = 7"), std::string::npos) << main_rs;

  EXPECT_EQ(read_file(f.destination / ".gitignore"), "/target\n");

  std::map<std::string, std::string> expected_dump;
  for (const auto& file : dump_crate_files()) expected_dump[std::string(file.relative_path)] = std::string(file.text);
  EXPECT_EQ(files_below(f.destination / "zephrin-dump"), expected_dump);

  std::map<std::string, std::string> all = files_below(f.destination);
  std::vector<std::string> top;
  for (const auto& [path, text] : all)
    if (!path.starts_with("zephrin-dump/")) top.push_back(path);
  EXPECT_EQ(top, (std::vector<std::string>{".gitignore", "Cargo.toml", "src/main.rs"}));
}

TEST(ExportScriptProject, WritesNothingThroughALinkOutOfTheFolder) {
  // An earlier export with links planted in it: a folder link is refused, a file link replaced.
  for (const char* folder : {"src", "zephrin-dump"}) {
    SCOPED_TRACE(folder);
    ExportFixture f;
    const fs::path outside = f.dir / "outside";
    fs::create_directories(outside);
    fs::create_directories(f.destination);
    fs::create_directory_symlink(outside, f.destination / folder);
    EXPECT_FALSE(export_script_project(f.home, Settings{}, "t", "println!(\"hi\");\n", f.destination));
    EXPECT_TRUE(fs::is_empty(outside)) << "written through " << folder;
  }
  ExportFixture f;
  write_file(f.dir / "victim.toml", "kept");
  write_file(f.dir / "victim.rs", "kept");
  fs::create_directories(f.destination / "zephrin-dump");
  fs::create_symlink(f.dir / "victim.toml", f.destination / "zephrin-dump" / "Cargo.toml");
  fs::create_symlink(f.dir / "victim.rs", f.destination / "Cargo.toml");
  ASSERT_TRUE(export_script_project(f.home, Settings{}, "t", "println!(\"hi\");\n", f.destination));
  EXPECT_EQ(read_file(f.dir / "victim.toml"), "kept");
  EXPECT_EQ(read_file(f.dir / "victim.rs"), "kept");
  EXPECT_FALSE(fs::is_symlink(f.destination / "zephrin-dump" / "Cargo.toml"));
}

/// Every path below `root` (folders, files and links alike), relative, in order.
std::vector<std::string> entries_below(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(entry.path(), root));
  std::sort(out.begin(), out.end());
  return out;
}

// Each entry the export would write, planted as something that is not a file: the export is refused
// before its first write, with the entry's path, and the entry is left as it was.
TEST(ExportScriptProject, RefusesWhatIsNotAFileBeforeWritingAnything) {
  TempDir scratch;
  int made = 0;
  for (const char* entry : {"Cargo.toml", "src/main.rs", "zephrin-dump/src/lib.rs"}) {
    for (const auto& special : test::special_files(scratch / "targets")) {
      SCOPED_TRACE(std::string(entry) + " as a " + special.kind);
      ExportFixture f;
      const fs::path planted = f.destination / entry;
      fs::create_directories(planted.parent_path());
      if (!special.make(planted)) continue;  // a device node where this system allows none
      ++made;
      const std::vector<std::string> before = entries_below(f.destination);
      const std::string was = test::what_is_at(planted);
      auto exported = export_script_project(f.home, Settings{}, "tool", "let a = 1;\n", f.destination);
      ASSERT_FALSE(exported);
      const std::string context = std::string_view(entry).starts_with("zephrin-dump/") ? "copying zephrin-dump: " : "";
      EXPECT_EQ(exported.error().text(), context + planted.string() + ": " + special.reason);
      EXPECT_EQ(entries_below(f.destination), before);
      EXPECT_EQ(test::what_is_at(planted), was);
      EXPECT_FALSE(fs::exists(f.home / "dump"));
    }
  }
  EXPECT_GE(made, 18);

  // A folder of the export that is a link to a folder, or a file: refused the same way.
  for (const char* folder : {"src", "zephrin-dump", "zephrin-dump/src"}) {
    for (bool as_link : {true, false}) {
      SCOPED_TRACE(std::string(folder) + (as_link ? " as a link" : " as a file"));
      ExportFixture f;
      const fs::path planted = f.destination / folder;
      fs::create_directories(planted.parent_path());
      if (as_link) {
        fs::create_directories(f.dir / "elsewhere");
        fs::create_directory_symlink(f.dir / "elsewhere", planted);
      } else {
        write_file(planted, "a file");
      }
      const std::vector<std::string> before = entries_below(f.destination);
      auto exported = export_script_project(f.home, Settings{}, "tool", "let a = 1;\n", f.destination);
      ASSERT_FALSE(exported);
      const std::string context = std::string_view(folder).starts_with("zephrin-dump") ? "copying zephrin-dump: " : "";
      EXPECT_EQ(exported.error().text(), context + planted.string() + ": Not a directory (os error 20)");
      EXPECT_EQ(entries_below(f.destination), before);
      if (as_link) {
        EXPECT_TRUE(fs::is_empty(f.dir / "elsewhere"));
      }
    }
  }
}

// Version control's file is a convenience: a pipe or a device there is left alone, and the export
// goes on.
TEST(ExportScriptProject, LeavesAGitignoreThatIsNotAFileAlone) {
  ExportFixture f;
  fs::create_directories(f.destination);
  ASSERT_TRUE(test::make_fifo(f.destination / ".gitignore"));
  ASSERT_TRUE(export_script_project(f.home, Settings{}, "tool", "let a = 1;\n", f.destination));
  EXPECT_TRUE(fs::is_fifo(f.destination / ".gitignore"));
  EXPECT_TRUE(fs::is_regular_file(f.destination / "src" / "main.rs"));
}

TEST(ExportScriptProject, PastesSettingsAndNamesAsValuesOnly) {
  // An edition holding a quote and a line break stays one TOML string rather than adding keys.
  Settings settings;
  settings.edition = "2021\"\n[profile.release]\nopt-level = 0\n#";
  TempDir dir;
  // A line break in the name must not end the comment and turn the rest into code.
  ASSERT_TRUE(export_script_project(dir / "home", settings, "one\nfn main() {}\r//", "let a = 1;\n", dir / "out"));

  auto manifest = toml::parse_file((dir / "out" / "Cargo.toml").string());
  ASSERT_TRUE(manifest) << manifest.error().description();
  EXPECT_EQ(manifest.table()["package"]["edition"].value<std::string>(), settings.edition);
  EXPECT_EQ(manifest.table()["package"]["name"].value<std::string>(), "one-fn-main");
  EXPECT_FALSE(manifest.table().contains("profile"));

  const auto lines = lines_of(read_file(dir / "out" / "src" / "main.rs"));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "// Exported from Zephrin (one fn main() {} //). Script line N is line N + 2 of this file.");
  EXPECT_NE(lines[2].find("let a = 1;"), std::string::npos);

  // rustc refuses a character that changes the text's direction in a comment; other text stays.
  ASSERT_TRUE(export_script_project(dir / "home", settings, "a\u202eb\u2066c\u2069d\u202ae\u200f\u00e9", "let a = 1;\n",
                                    dir / "bidi"));
  EXPECT_EQ(lines_of(read_file(dir / "bidi" / "src" / "main.rs"))[0],
            "// Exported from Zephrin (a b c d e\u200f\u00e9). Script line N is line N + 2 of this file.");
}

TEST(ExportScriptProject, ExportingAgainRewritesOwnFilesAndKeepsOthers) {
  ExportFixture f;
  ASSERT_TRUE(export_script_project(f.home, Settings{}, "tool", "println!(\"first\");\n", f.destination));
  write_file(f.destination / "notes.txt", "keep me");
  write_file(f.destination / "src" / "extra.rs", "// keep me too\n");
  write_file(f.destination / "zephrin-dump" / "src" / "lib.rs", "// edited by hand\n");

  ASSERT_TRUE(export_script_project(f.home, Settings{}, "tool", kHeaderScript, f.destination));
  EXPECT_NE(read_file(f.destination / "Cargo.toml").find("my-lib = { path = \"../lib\" }"), std::string::npos);
  EXPECT_NE(read_file(f.destination / "src" / "main.rs").find("marker_line_seven"), std::string::npos);
  EXPECT_EQ(read_file(f.destination / "src" / "main.rs").find("first"), std::string::npos);
  EXPECT_EQ(read_file(f.destination / "notes.txt"), "keep me");
  EXPECT_EQ(read_file(f.destination / "src" / "extra.rs"), "// keep me too\n");
  // The dump crate copy is the crate again, not the edited file.
  EXPECT_NE(read_file(f.destination / "zephrin-dump" / "src" / "lib.rs"), "// edited by hand\n");
}

TEST(ExportScriptProject, UnreadableHeaderFailsBeforeAnythingIsWritten) {
  const std::string script =
      "//! ```cargo\n"
      "//! [dependencies]\n"
      "//! serde = \"1\"\n"
      "println!(\"no closing fence\");\n";
  const auto header = parse_script_header(script);
  ASSERT_FALSE(header);

  ExportFixture f;
  auto exported = export_script_project(f.home, Settings{}, "tool", script, f.destination);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().text(), header.error().text());
  EXPECT_TRUE(exported.error().text().starts_with("line ")) << exported.error().text();
  EXPECT_FALSE(fs::exists(f.destination));
  EXPECT_FALSE(fs::exists(f.home / "dump"));
}

TEST(ExportScriptProject, ReportsAFolderThatCannotBeWritten) {
  ExportFixture f;
  write_file(f.dir / "blocker", "a file where a folder should be");
  auto exported = export_script_project(f.home, Settings{}, "tool", "let a = 1;\n", f.dir / "blocker" / "pkg");
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().text(), (f.dir / "blocker" / "pkg").string() + ": Not a directory (os error 20)");
  EXPECT_EQ(exported.error().os_code, ENOTDIR) << "the OS error travels with its context";
  EXPECT_FALSE(fs::exists(f.home / "dump"));
}

}  // namespace
}  // namespace zephrin::core
