/*
 * Covers how a script file is read and how it is named. Reading must return the stored bytes
 * unchanged or an error that quotes the path as typed. Naming has three parts: the text shown for
 * a path, the canonical folder, and a "cli-" name built from a hash that stays the same for one
 * file however its path is written. The tests work on real files in a temporary folder and, where
 * relative paths matter, step into it with InFolder.
 */
#include "cli/script_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/fsutil/fsutil.h"
#include "core/hash/short_hash.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::cli {
namespace {

namespace fs = std::filesystem;

// Runs the body with the current folder set to `folder`.
class InFolder {
 public:
  // old_ is initialized before the body changes the folder, so it holds the folder to return to.
  // The current folder belongs to the whole process, so no other thread should rely on it
  // meanwhile.
  explicit InFolder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(ScriptFile, ReadKeepsTheBytesAsStored) {
  test::TempDir temp;
  // Byte-order mark, CRLF line ends and trailing blanks are all things a text reader might tidy
  // up; here they must survive.
  const std::string text = "\xEF\xBB\xBFlet x = 1;\r\nprintln!(\"{x}\");\r\n  ";
  test::write_file(temp / "a.rs", text);
  auto read = read_script_file(temp / "a.rs");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, text);
}

TEST(ScriptFile, ReadFailuresNameThePathAsTyped) {
  test::TempDir temp;
  test::write_file(temp / "bad.rs", "let s = \"\xff\xfe\";");
  fs::create_directory(temp / "folder.rs");
  // Declared after temp and so destroyed before it: the process leaves the folder before TempDir's
  // destructor runs.
  InFolder here(temp.path());
  struct Case {
    fs::path path;
    std::string message;
    std::string cause;
  };
  // The path is not normalized in the message, as "./sub/../missing.rs" shows. A byte that is not
  // UTF-8, such as \xe9, is shown as the replacement character U+FFFD. The system's reason goes
  // into causes, apart from the message.
  const std::vector<Case> cases = {
      {"missing.rs", "reading missing.rs", "No such file or directory (os error 2)"},
      {"./sub/../missing.rs", "reading ./sub/../missing.rs", "No such file or directory (os error 2)"},
      {"bad.rs", "reading bad.rs", "stream did not contain valid UTF-8"},
      {"folder.rs", "reading folder.rs", "Is a directory (os error 21)"},
      {"caf\xe9.rs", "reading caf\xEF\xBF\xBD.rs", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.native());
    auto read = read_script_file(c.path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.message);
    EXPECT_EQ(read.error().causes, std::vector<std::string>{c.cause});
  }
}

TEST(ScriptFile, ACancelledReadEndsWithCancelled) {
  test::TempDir temp;
  test::write_file(temp / "a.rs", std::string(1024 * 1024, ' '));
  core::async::CancellationToken token;
  // The same token and file succeed before cancel(), so the failure below can come from nothing
  // but the cancellation.
  ASSERT_TRUE(read_script_file(temp / "a.rs", token));
  token.cancel();
  auto read = read_script_file(temp / "a.rs", token);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "cancelled");
  EXPECT_TRUE(read.error().causes.empty());
}

// A trailing slash or "/." is ignored, but a path that ends in ".." or has no last name, like "/",
// comes back whole. A backslash is an ordinary character in a Linux file name and does not split
// the path.
TEST(ScriptFile, FileNameText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/work/demo.rs", "demo.rs"},
      {"demo.rs", "demo.rs"},
      {"scripts/hello.rs/", "hello.rs"},
      {"scripts/hello.rs/.", "hello.rs"},
      {"./demo.rs", "demo.rs"},
      {"..", ".."},
      {"a/..", "a/.."},
      {"/", "/"},
      {".", "."},
      {"back\\slash.rs", "back\\slash.rs"},
      {"x/caf\xe9.rs", "caf\xEF\xBF\xBD.rs"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(file_name_text(path), name) << path;
}

TEST(ScriptFile, CanonicalFolderAndScriptName) {
  test::TempDir temp;
  fs::create_directories(temp / "real");
  test::write_file(temp / "real" / "demo.rs", "");
  fs::create_directory_symlink(temp / "real", temp / "link");
  // The temporary folder may itself be reached through a symlink, so the expected path has to be
  // canonical as well.
  const fs::path real = fs::canonical(temp / "real");
  InFolder here(temp / "real");

  EXPECT_EQ(canonical_script_folder("demo.rs"), real);
  EXPECT_EQ(canonical_script_folder(temp / "link" / "demo.rs"), real);
  // The folder exists, but the file does not, and that is enough to give no result.
  EXPECT_EQ(canonical_script_folder("missing.rs"), std::nullopt);
  EXPECT_EQ(canonical_script_folder("/"), std::nullopt);

  // One existing file has one name however it is written.
  const std::string name = cli_script_name("demo.rs");
  // For an existing file the hash is taken over its canonical path, which is why the relative and
  // symlinked spellings below agree. The 20 characters are the 4 of "cli-" plus 16 of hash.
  EXPECT_EQ(name, "cli-" + core::short_hash((real / "demo.rs").string()));
  EXPECT_EQ(name.size(), 20u);
  for (const fs::path& other : {fs::path("./demo.rs"), fs::path("../real/demo.rs"), temp / "link" / "demo.rs"})
    EXPECT_EQ(cli_script_name(other), name) << other;
  // A missing file is named from the path as written; case matters on Linux.
  EXPECT_NE(cli_script_name("./missing.rs"), cli_script_name("missing.rs"));
  EXPECT_EQ(cli_script_name("missing.rs"), "cli-" + core::short_hash("missing.rs"));
  test::write_file(temp / "real" / "DEMO.rs", "");
  EXPECT_NE(cli_script_name("DEMO.rs"), name);
}

// \xff and \xfe would both turn into U+FFFD in a lossy conversion and the two files would share a
// name. The name must therefore depend on the raw bytes, for existing files and for missing ones.
TEST(CliScriptName, NamesThatAreNotUtf8KeepTheirFilesApart) {
  test::TempDir temp;
  const fs::path ff = temp / "\xff.rs";
  const fs::path fe = temp / "\xfe.rs";
  test::write_file(ff, "");
  test::write_file(fe, "");
  EXPECT_NE(cli_script_name(ff), cli_script_name(fe));
  EXPECT_NE(cli_script_name(temp / "\xffmissing.rs"), cli_script_name(temp / "\xfemissing.rs"));
  // One file still has one name, whatever way leads to it.
  EXPECT_EQ(cli_script_name(temp / "." / "\xff.rs"), cli_script_name(ff));
}

}  // namespace
}  // namespace zephrin::cli
