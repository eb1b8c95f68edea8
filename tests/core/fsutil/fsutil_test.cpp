/*
 * Checks how files get replaced on disk: write_file_atomic must leave either the old bytes or the
 * whole new ones, and write_if_changed must leave a file alone when its bytes are already right.
 * Each test works in its own temporary folder and looks at the result from outside, through
 * contents, modes, inode, times and error codes. After many of the writes the folder is listed as
 * well, since a temporary file left beside the target is a failure even when the target is right.
 * Umask, current folder and file size limit belong to the whole process, so tests that change them
 * put them back.
 */
#include "core/fsutil/fsutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

// Names in `folder` other than `keep`: temporary files a write left behind.
std::vector<std::string> leftovers(const fs::path& folder, const std::string& keep) {
  // Looks at one level only, so a file left in a subfolder is not seen. The iterator throws if the
  // folder is missing, and the order of names is unspecified, which is why callers only ask
  // whether the list is empty.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != keep) names.push_back(name);
  }
  return names;
}

// Follows links. A failed stat is recorded without ending the test, because gtest's ASSERT macros
// cannot be used in a function that returns a value; the caller then gets a zeroed struct.
struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// umask can only be read by setting it, so the constructor keeps the value it returns and the
// destructor sets it again. The mask is shared by all threads, so nothing else should create files
// while one of these lives.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(WriteFileAtomic, WritesContentAndLeavesOnlyTheTarget) {
  struct Case {
    const char* label;
    std::string relative;  // target, relative to the temporary folder
    // Written in this order to the same target; only the last one must remain.
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"missing folder chain", "a/b/c/Cargo.toml", {"[package]\n"}},
      {"second write wins", "main.rs", {"fn main() {}\n", "fn main() { println!(); }\n"}},
      {"empty bytes", "empty.txt", {""}},
      {"empty over content", "shrink.txt", {"something long", ""}},
      {"binary bytes", "bin.dat", {std::string("\0\xff\x1b\n", 4)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path target = dir / c.relative;
    for (const auto& bytes : c.writes) {
      auto written = write_file_atomic(target, bytes);
      ASSERT_TRUE(written) << written.error().text();
    }
    EXPECT_EQ(read_file(target), c.writes.back());
    EXPECT_TRUE(leftovers(target.parent_path(), target.filename().string()).empty());
  }
}

TEST(WriteFileAtomic, RelativeTargetWithoutFolderGoesToTheCurrentFolder) {
  TempDir dir;
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());
  auto written = write_file_atomic("plain.txt", "here");
  // Comes before the first ASSERT, which returns from the test on failure and would leave later
  // tests in a folder that is about to go.
  fs::current_path(old_cwd);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(read_file(dir / "plain.txt"), "here");
  EXPECT_TRUE(leftovers(dir.path(), "plain.txt").empty());
}

TEST(WriteFileAtomic, NewFileModeFollowsTheUmaskAndAnExistingModeIsKept) {
  TempDir dir;
  {
    ScopedUmask mask(022);
    ASSERT_TRUE(write_file_atomic(dir / "new-022", "x"));
  }
  {
    ScopedUmask mask(077);
    ASSERT_TRUE(write_file_atomic(dir / "new-077", "x"));
  }
  // The mask 07777 drops the file type bits. A new file starts from 0666, so umask 022 gives 0644
  // and 077 gives 0600.
  EXPECT_EQ(stat_of(dir / "new-022").st_mode & 07777, 0644u);
  EXPECT_EQ(stat_of(dir / "new-077").st_mode & 07777, 0600u);

  // Replacing a file by rename must not drop its executable bit (or widen a private file).
  for (mode_t mode : {0755u, 0700u, 0600u, 0640u}) {
    SCOPED_TRACE(mode);
    const fs::path target = dir / ("existing-" + std::to_string(mode));
    test::write_file(target, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    // The strict mask makes the check count: a replacement created under it without restoring the
    // old mode would turn 0755 into 0700 and 0640 into 0600.
    ScopedUmask mask(077);
    ASSERT_TRUE(write_file_atomic(target, "#!/bin/sh\necho new\n"));
    EXPECT_EQ(stat_of(target).st_mode & 07777, mode);
    EXPECT_EQ(read_file(target), "#!/bin/sh\necho new\n");
  }
}

TEST(WriteFileAtomic, ConcurrentWritersOfOneTargetAllSucceedAndReadersSeeWholeContents) {
  TempDir dir;
  const fs::path target = dir / "shared.txt";
  constexpr int kWriters = 8;
  constexpr int kRounds = 20;
  constexpr std::size_t kSize = 64 * 1024;
  // Writer i writes kSize copies of one letter; any mixture or short file shows up as a bad read.
  const auto content = [](int writer) { return std::string(kSize, static_cast<char>('a' + writer)); };
  // Checks length, then that the first letter belongs to a writer, then that no other letter
  // follows. An empty text fails on the length, so front() is never called on one.
  const auto whole = [&](const std::string& text) {
    if (text.size() != kSize) return false;
    if (text.front() < 'a' || text.front() >= 'a' + kWriters) return false;
    return text.find_first_not_of(text.front()) == std::string::npos;
  };
  // The target must exist before the reader starts, or a read ahead of the first write would count
  // as bad.
  ASSERT_TRUE(write_file_atomic(target, content(0)));

  std::atomic<int> failures{0};
  std::atomic<int> bad_reads{0};
  std::atomic<bool> writing{true};
  std::thread reader([&] {
    while (writing.load()) {
      if (!whole(read_file(target))) bad_reads.fetch_add(1);
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const std::string bytes = content(w);
      for (int round = 0; round < kRounds; ++round) {
        if (!write_file_atomic(target, bytes)) failures.fetch_add(1);
      }
    });
  }
  // Writers are joined before the flag falls, so the reader keeps checking through all 160 writes.
  // Lowering the flag first would leave the last ones unwatched, and joining the reader first
  // would never return.
  for (auto& t : writers) t.join();
  writing.store(false);
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(bad_reads.load(), 0);
  // Which writer came last is not fixed, so any whole content will do.
  EXPECT_TRUE(whole(read_file(target)));
  EXPECT_TRUE(leftovers(dir.path(), "shared.txt").empty());
}

TEST(WriteFileAtomic, RenameThatKeepsFailingReturnsItsErrorAndRemovesTheTemporaryFile) {
  TempDir dir;
  // rename(2) refuses to put a file over a directory, on every attempt.
  const fs::path target = dir / "occupied";
  // The file inside shows that the folder was not emptied or replaced to make room.
  test::write_file(target / "inside.txt", "keep me");

  auto written = write_file_atomic(target, "new bytes");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_code, EISDIR) << written.error().text();
  EXPECT_NE(written.error().text().find("os error"), std::string::npos) << written.error().text();
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(read_file(target / "inside.txt"), "keep me");
  EXPECT_TRUE(leftovers(dir.path(), "occupied").empty());
}

// A regular file stands where a parent folder is needed, so the chain cannot be made. The exact
// code is left open; it only has to be set.
TEST(WriteFileAtomic, FolderThatCannotBeCreatedIsAnError) {
  TempDir dir;
  test::write_file(dir / "file", "not a folder");
  auto written = write_file_atomic(dir / "file" / "sub" / "target.txt", "x");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().os_code, 0) << written.error().text();
  EXPECT_EQ(read_file(dir / "file"), "not a folder");
}

TEST(WriteFileAtomic, FailedWriteLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "big.txt";
  test::write_file(target, "old content");

  // Declared outside the block so that the limit covers the write alone and is gone before the
  // checks run. 64 KiB against a limit of 4096 bytes makes the write fail partway, with part of
  // the temporary file already on disk.
  Result<void> written;
  {
    test::ScopedFileSizeLimit limit(4096);
    written = write_file_atomic(target, std::string(64 * 1024, 'x'));
  }

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_code, EFBIG) << written.error().text();
  EXPECT_EQ(read_file(target), "old content");
  EXPECT_TRUE(leftovers(dir.path(), "big.txt").empty());
}

TEST(WriteFileAtomic, DoesNotWriteThroughALinkPlantedAtTheTemporaryName) {
  TempDir dir;
  const fs::path outside = dir / "outside.txt";
  test::write_file(outside, "precious");
  const fs::path folder = dir / "work";
  fs::create_directories(folder);
  // The counter is process-wide and this test may run after others, so links cover a range of it.
  const std::string pid = std::to_string(::getpid());
  // The names follow the pattern of the temporary file: a dot, the target's name, the process id,
  // a counter and .tmp. If the counter has already passed 2047, no link is hit, the write succeeds
  // and the assertion's message says why.
  for (int counter = 0; counter < 2048; ++counter) {
    fs::create_symlink(outside, folder / (".target." + pid + "." + std::to_string(counter) + ".tmp"));
  }

  auto written = write_file_atomic(folder / "target", "attacker-chosen target");
  ASSERT_FALSE(written) << "the temporary name was not one of the planted links";
  // An exclusive create refuses a name that is already taken, even by a link, and gives EEXIST
  // instead of opening what the link leads to.
  EXPECT_EQ(written.error().os_code, EEXIST) << written.error().text();
  EXPECT_EQ(read_file(outside), "precious");
  EXPECT_FALSE(fs::exists(folder / "target"));
}

TEST(WriteIfChanged, UnchangedBytesKeepTheFileAndOthersReplaceIt) {
  TempDir dir;
  const fs::path target = dir / "Cargo.toml";
  test::write_file(target, "same");
  // A day back, so that a rewrite shows in the time however coarse the file system's clock is. The
  // inode catches the other way, a new file renamed over the old one.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(target, old_time);
  const ino_t inode = stat_of(target).st_ino;

  auto same = write_if_changed(target, "same");
  ASSERT_TRUE(same) << same.error().text();
  EXPECT_EQ(*same, WriteOutcome::Unchanged);
  EXPECT_EQ(fs::last_write_time(target), old_time);
  EXPECT_EQ(stat_of(target).st_ino, inode);

  struct Case {
    const char* label;
    std::string bytes;
  };
  // The cases share one file, so each is compared with the bytes the case before it left: "sane"
  // against "same", then "sa" against "sane". A check of length alone would miss the first, and
  // one that stopped at the end of the new bytes would miss the second.
  const Case cases[] = {
      {"same length, other bytes", "sane"},
      {"a prefix of the old bytes", "sa"},
      {"longer", "sane and longer"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto changed = write_if_changed(target, c.bytes);
    ASSERT_TRUE(changed) << changed.error().text();
    EXPECT_EQ(*changed, WriteOutcome::Changed);
    EXPECT_EQ(read_file(target), c.bytes);
  }
  // The last case left the file empty, so this shows that an empty file counts as content that can
  // match, not as a missing one.
  auto again = write_if_changed(target, "");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, WriteOutcome::Unchanged);
}

// With no old bytes to compare, the outcome is Changed, and the four missing folders are made on
// the way.
TEST(WriteIfChanged, MissingFileIsCreatedWithItsFolders) {
  TempDir dir;
  const fs::path target = dir / "work" / "set" / "src" / "bin" / "s.rs";
  auto changed = write_if_changed(target, "fn main() {}\n");
  ASSERT_TRUE(changed) << changed.error().text();
  EXPECT_EQ(*changed, WriteOutcome::Changed);
  EXPECT_EQ(read_file(target), "fn main() {}\n");
}

// A folder cannot be read as a file, so it must not pass for unchanged; the caller gets the error
// instead of an outcome.
TEST(WriteIfChanged, UnreadableTargetIsWrittenAndAWriteErrorIsReturned) {
  TempDir dir;
  const fs::path target = dir / "folder";
  test::write_file(target / "x", "x");
  auto result = write_if_changed(target, "bytes");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().os_code, EISDIR);
}

}  // namespace
}  // namespace zephrin::core
