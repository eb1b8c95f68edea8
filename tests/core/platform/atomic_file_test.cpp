// A file that replaces its target only on commit, under temporary names from one process counter.
#include "core/platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::size_t entries_in(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

// The counter part of ".{name}.{pid}.{counter}.tmp".
std::uint64_t counter_of(const fs::path& temporary, const std::string& name) {
  const std::string prefix = "." + name + "." + std::to_string(::getpid()) + ".";
  const std::string file = temporary.filename().string();
  EXPECT_TRUE(file.starts_with(prefix) && file.ends_with(".tmp")) << file;
  return std::stoull(file.substr(prefix.size(), file.size() - prefix.size() - 4));
}

TEST(AtomicFile, OnlyACommitReplacesTheTarget) {
  TempDir dir;
  const fs::path target = dir / "main.rs";
  test::write_file(target, "old");
  {
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file) << file.error().text();
    ASSERT_TRUE(file->write("half of the n"));
    EXPECT_EQ(test::read_file(target), "old");  // nothing shows before the commit
    AtomicFile moved = std::move(*file);        // the moved-from one must not remove the new owner's file
  }
  EXPECT_EQ(test::read_file(target), "old");
  EXPECT_EQ(entries_in(dir.path()), 1u);

  auto file = AtomicFile::create(target);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("new "));
  ASSERT_TRUE(file->write("content"));
  auto committed = file->commit();
  ASSERT_TRUE(committed) << committed.error().text();
  EXPECT_EQ(test::read_file(target), "new content");
  EXPECT_EQ(entries_in(dir.path()), 1u);
  EXPECT_FALSE(file->commit());  // spent
}

TEST(AtomicFile, TemporaryNamesComeFromOneCounterForTheProcess) {
  TempDir dir;
  auto a = AtomicFile::create(dir / "a.toml");
  auto b = AtomicFile::create(dir / "b");
  auto c = AtomicFile::create(dir / "a.toml");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->temporary().parent_path(), dir.path());
  const auto first = counter_of(a->temporary(), "a.toml");
  EXPECT_EQ(counter_of(b->temporary(), "b"), first + 1);
  EXPECT_EQ(counter_of(c->temporary(), "a.toml"), first + 2);
}

TEST(AtomicFile, NeverOpensWhatIsAlreadyAtTheTemporaryName) {
  TempDir dir;
  test::write_file(dir / "outside", "precious");
  auto probe = AtomicFile::create(dir / "t");
  ASSERT_TRUE(probe);
  const auto next = counter_of(probe->temporary(), "t") + 1;
  const std::string pid = std::to_string(::getpid());
  fs::create_symlink(dir / "outside", dir / (".t." + pid + "." + std::to_string(next) + ".tmp"));

  auto refused = AtomicFile::create(dir / "t");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_code, EEXIST);
  EXPECT_EQ(test::read_file(dir / "outside"), "precious");
}

TEST(AtomicFile, ExplicitPermissionsAreExactAndOtherwiseTheReplacedFilesAreKept) {
  TempDir dir;
  const mode_t old_mask = ::umask(077);
  auto exact = AtomicFile::create(dir / "program", 0755);
  test::write_file(dir / "script.sh", "#!/bin/sh\n");
  ::chmod((dir / "script.sh").c_str(), 0750);
  auto kept = AtomicFile::create(dir / "script.sh");
  ::umask(old_mask);
  ASSERT_TRUE(exact && kept);
  ASSERT_TRUE(exact->commit());
  ASSERT_TRUE(kept->commit());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "program").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // the umask does not narrow a program's bits
  ASSERT_EQ(::stat((dir / "script.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST(AtomicFile, MissingFolderIsAnErrorNamingTheTemporaryFile) {
  TempDir dir;
  auto file = AtomicFile::create(dir / "no" / "such" / "x");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().os_code, ENOENT);
  EXPECT_TRUE(file.error().path.starts_with((dir / "no" / "such" / ".x.").string())) << file.error().path;
}

}  // namespace
}  // namespace zephrin::core::platform
