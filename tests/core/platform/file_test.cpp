// Reading a file with limits, writing and appending, and folders that a planted link cannot redirect.
#include "core/platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/platform/process.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

TEST(ReadFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
  TempDir dir;
  test::write_file(dir / "real.rs", "fn main() {}");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "real.rs", dir / "link.rs");
  struct Case {
    fs::path path;
    Links links;
    int os_code;
    std::string message;
  };
  const Case cases[] = {
      {dir / "missing", Links::Follow, ENOENT, "No such file or directory (os error 2)"},
      {dir / "folder", Links::Follow, EISDIR, "Is a directory (os error 21)"},
      // Without a writer an ordinary open of a FIFO would wait forever.
      {dir / "fifo", Links::Follow, 0, "not a regular file (a named pipe)"},
      {"/dev/zero", Links::Follow, 0, "not a regular file (a character device)"},
      {dir / "link.rs", Links::Refuse, ELOOP, "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = read_file(c.path, ReadLimits{.links = c.links});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().os_code, c.os_code);
    EXPECT_EQ(read.error().message, c.message);
    EXPECT_EQ(read.error().path, c.path.string());
  }
  auto followed = read_file(dir / "link.rs");
  ASSERT_TRUE(followed) << followed.error().text();
  EXPECT_EQ(*followed, "fn main() {}");
}

TEST(ReadFile, KeepsEveryByteUpToTheLimitAndRefusesOneMore) {
  TempDir dir;
  const std::string bytes = std::string("\0\xff\r\n", 4) + std::string(200 * 1024, 'x');
  test::write_file(dir / "exact", bytes);
  auto exact = read_file(dir / "exact", ReadLimits{.max_bytes = bytes.size()});
  ASSERT_TRUE(exact) << exact.error().text();
  EXPECT_EQ(*exact, bytes);

  test::write_file(dir / "over", bytes + "!");
  auto over = read_file(dir / "over", ReadLimits{.max_bytes = bytes.size()});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().os_code, EFBIG);
  EXPECT_EQ(over.error().path, (dir / "over").string());

  test::write_file(dir / "five-mib", std::string(5 * 1024 * 1024, 'y'));
  auto big = read_file(dir / "five-mib", ReadLimits{.max_bytes = 4 * 1024 * 1024});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "larger than the limit of 4 MiB");

  EXPECT_TRUE(read_file(dir / "over").has_value());  // no limit unless asked
}

TEST(ReadFile, LimitHoldsForAFileWhoseSizeSaysNothing) {
  // /proc files are regular files of size 0 that still have content: only the read can tell.
  auto status = read_file("/proc/self/status");
  ASSERT_TRUE(status) << status.error().text();
  ASSERT_GT(status->size(), 64u);
  auto capped = read_file("/proc/self/status", ReadLimits{.max_bytes = 64});
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().os_code, EFBIG);
  EXPECT_EQ(capped.error().message, "larger than the limit of 64 bytes");
}

TEST(ReadFile, StopEndsTheReadBetweenChunks) {
  TempDir dir;
  test::write_file(dir / "long", std::string(1024 * 1024, 'z'));
  int asked = 0;
  auto read = read_file(dir / "long", ReadLimits{.stop = [&] { return ++asked == 3; }});
  ASSERT_FALSE(read);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(read.error().os_code, ECANCELED);
  EXPECT_EQ(read.error().message, "cancelled");

  auto whole = read_file(dir / "long", ReadLimits{.stop = [] { return false; }});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 1024u * 1024u);
}

TEST(WriteAll, WritesEverythingThroughShortWritesAndReportsAGoneReader) {
  ignore_sigpipe();
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);
  // More than a pipe holds, so the writer sees short writes while the reader drains slowly.
  const std::string bytes(1024 * 1024, 'p');
  std::string received;
  std::thread reader([&, fd = pipe->read.get()] {
    char buffer[7000];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
  });
  auto written = write_all(pipe->write.get(), bytes);
  pipe->write.reset();
  reader.join();
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(received, bytes);

  auto broken = make_pipe();
  ASSERT_TRUE(broken);
  broken->read.reset();
  auto refused = write_all(broken->write.get(), "anyone there?");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_code, EPIPE);
}

TEST(WriteAvailable, TakesWhatAFullNonBlockingPipeAcceptsAndThenNothing) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);
  ASSERT_EQ(::fcntl(pipe->write.get(), F_SETFL, O_NONBLOCK), 0);
  const std::string bytes(1024 * 1024, 'q');
  auto first = write_available(pipe->write.get(), bytes);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_GT(*first, 0u);
  EXPECT_LT(*first, bytes.size());
  auto full = write_available(pipe->write.get(), bytes);
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, 0u);
}

TEST(AppendToFile, AppendsAndCreatesAPrivateFile) {
  TempDir dir;
  const fs::path file = dir / "metrics.jsonl";
  ASSERT_TRUE(append_to_file(file, "one\n"));
  ASSERT_TRUE(append_to_file(file, "two\n"));
  EXPECT_EQ(test::read_file(file), "one\ntwo\n");
  EXPECT_EQ(mode_of(file) & 0777, 0600u);

  auto fd = open_for_append(file, CreateOptions{.links = Links::Refuse});
  ASSERT_TRUE(fd) << fd.error().text();
  ASSERT_TRUE(write_all(fd->get(), "three\n"));
  fd->reset();
  EXPECT_EQ(test::read_file(file), "one\ntwo\nthree\n");
}

TEST(AppendToFile, RefusingLinksWritesNothingThroughAPlantedLinkFifoOrDevice) {
  TempDir dir;
  const fs::path outside = dir / "outside.txt";
  test::write_file(outside, "precious");
  fs::create_symlink(outside, dir / "link.log");
  fs::create_symlink(dir / "nowhere", dir / "dangling.log");
  ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
  for (const fs::path& path : {dir / "link.log", dir / "dangling.log", dir / "fifo.log", fs::path("/dev/null")}) {
    SCOPED_TRACE(path);
    auto appended = append_to_file(path, "attacker\n", CreateOptions{.links = Links::Refuse});
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().path, path.string());
  }
  EXPECT_EQ(test::read_file(outside), "precious");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // Following is the default, and then the link's target is what grows.
  ASSERT_TRUE(append_to_file(dir / "link.log", " and more"));
  EXPECT_EQ(test::read_file(outside), "precious and more");
}

TEST(CreateFoldersBelow, CreatesTheChainAndRefusesLinksAndFilesBelowTheBase) {
  TempDir dir;
  const fs::path base = dir / "home";
  auto made = create_folders_below(base, "history/cli_1234", 0700);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(*made, base / "history" / "cli_1234");
  EXPECT_TRUE(fs::is_directory(*made));
  EXPECT_EQ(mode_of(base / "history") & 0777, 0700u);
  ASSERT_TRUE(create_folders_below(base, "history/cli_1234"));  // existing folders are fine

  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", base / "history" / "planted");
  fs::create_directory_symlink(dir / "elsewhere", base / "logs");
  test::write_file(base / "history" / "file", "x");
  struct Case {
    fs::path relative;
    fs::path refused;
    int os_code;
  };
  const Case cases[] = {
      {"history/planted", base / "history" / "planted", ENOTDIR},
      {"history/planted/deeper", base / "history" / "planted", ENOTDIR},
      {"logs", base / "logs", ENOTDIR},
      {"history/file/x", base / "history" / "file", ENOTDIR},
      {"history/../../escape", base / "history" / "..", EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    auto refused = create_folders_below(base, c.relative);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().os_code, c.os_code);
    EXPECT_EQ(refused.error().path, c.refused.string());
  }
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_FALSE(fs::exists(dir / "escape"));
}

TEST(ReadFileBelow, ReadsARealFileAndRefusesLinksBelowTheBase) {
  TempDir dir;
  const fs::path base = dir / "home";
  fs::create_directories(base / "crates-cache");
  test::write_file(base / "crates-cache" / "entry.json", "cached");
  fs::create_directories(dir / "elsewhere");
  test::write_file(dir / "elsewhere" / "entry.json", "outside");
  fs::create_directory_symlink(dir / "elsewhere", base / "planted");
  fs::create_symlink(dir / "elsewhere" / "entry.json", base / "crates-cache" / "linked.json");
  ASSERT_EQ(::mkfifo((base / "crates-cache" / "fifo").c_str(), 0600), 0);
  auto read = read_file_below(base, "crates-cache/entry.json", {.max_bytes = 6});
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, "cached");
  struct Case {
    fs::path relative;
    std::uint64_t max_bytes;
    fs::path refused;
    int os_code;
  };
  const Case cases[] = {
      {"planted/entry.json", 100, base / "planted", ENOTDIR},
      {"crates-cache/linked.json", 100, base / "crates-cache" / "linked.json", ELOOP},
      {"crates-cache/entry.json/x", 100, base / "crates-cache" / "entry.json", ENOTDIR},
      {"crates-cache/../../elsewhere/entry.json", 100, base / "crates-cache" / "..", EINVAL},
      {"crates-cache/entry.json", 5, base / "crates-cache" / "entry.json", EFBIG},
      {"crates-cache/fifo", 100, base / "crates-cache" / "fifo", 0},  // not a regular file, and no wait
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    auto refused = read_file_below(base, c.relative, {.max_bytes = c.max_bytes});
    ASSERT_FALSE(refused) << *refused;
    EXPECT_EQ(refused.error().os_code, c.os_code);
    EXPECT_EQ(refused.error().path, c.refused.string());
  }
}

}  // namespace
}  // namespace zephrin::core::platform
