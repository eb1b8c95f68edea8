#include "core/logging/log_file_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/utc_time.h"

namespace zephrin::core {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::utc;
using test::write_file;

/// A logs folder, a clock the test moves and the complaints the writer made.
struct WriterFixture : ::testing::Test {
  test::TempDir tmp;
  fs::path folder = tmp / "logs";
  timespec now = utc(2025, 3, 9, 12, 0, 0);
  std::vector<std::string> complaints;

  std::unique_ptr<DailyLogFile> open_writer() {
    auto file = DailyLogFile::open(
        folder, "zephrin-mcp", [this] { return now; },
        [this](std::string_view text) { complaints.emplace_back(text); });
    EXPECT_TRUE(file.has_value()) << (file ? "" : file.error().text());
    return file ? std::move(*file) : nullptr;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(WriterFixture, AppendsToTheFileOfTheUtcDayAcrossRestarts) {
  open_writer()->write_line("first\n");
  open_writer()->write_line("second\n");
  EXPECT_EQ(names(), std::vector<std::string>{"zephrin-mcp.2025-03-09.log"});
  EXPECT_EQ(read_file(folder / "zephrin-mcp.2025-03-09.log"), "first\nsecond\n");
  EXPECT_TRUE(complaints.empty());
}

TEST_F(WriterFixture, SwitchesToANewFileAtUtcMidnight) {
  now = utc(2025, 3, 9, 23, 59, 59, 999'999'999);
  auto writer = open_writer();
  writer->write_line("before\n");
  now = utc(2025, 3, 10, 0, 0, 0);
  writer->write_line("after\n");
  writer->write_line("later\n");
  EXPECT_EQ(read_file(folder / "zephrin-mcp.2025-03-09.log"), "before\n");
  EXPECT_EQ(read_file(folder / "zephrin-mcp.2025-03-10.log"), "after\nlater\n");
  EXPECT_EQ(writer->current_path(), folder / "zephrin-mcp.2025-03-10.log");
  EXPECT_TRUE(complaints.empty());
}

TEST_F(WriterFixture, KeepsWritingToTheOldFileWhenTheNewDaysFileCannotBeOpened) {
  auto writer = open_writer();
  fs::create_directories(folder / "zephrin-mcp.2025-03-10.log");  // a folder where the file goes
  now = utc(2025, 3, 10, 8, 0, 0);
  writer->write_line("still here\n");
  EXPECT_EQ(read_file(folder / "zephrin-mcp.2025-03-09.log"), "still here\n");
  ASSERT_EQ(complaints.size(), 1u);
  EXPECT_NE(complaints[0].find("zephrin-mcp.2025-03-10.log"), std::string::npos) << complaints[0];
}

TEST_F(WriterFixture, RotationDeletesTheOldestOwnFilesAndNothingElse) {
  // 29 older files of our own, oldest created first, and entries that are not ours.
  for (int day = 1; day <= 29; ++day) write_file(folder / fmt::format("zephrin-mcp.2025-02-{:02}.log", day), "old\n");
  const std::vector<std::string> foreign = {"zephrin-mcp-x.2020-01-01.log", "zephrin-cli.2020-01-01.log",
                                            "zephrin.2020-01-01.log", "zephrin-mcp.2019-01-01.txt"};
  for (const auto& name : foreign) write_file(folder / name, "other\n");
  fs::create_directories(folder / "zephrin-mcp.2019-01-01.log");  // not a regular file

  auto writer = open_writer();  // 30 of ours now: nothing to delete yet
  EXPECT_TRUE(fs::exists(folder / "zephrin-mcp.2025-02-01.log"));
  now = utc(2025, 3, 10, 0, 0, 1);
  writer->write_line("new day\n");

  EXPECT_FALSE(fs::exists(folder / "zephrin-mcp.2025-02-01.log"));
  EXPECT_TRUE(fs::exists(folder / "zephrin-mcp.2025-02-02.log"));
  EXPECT_EQ(read_file(folder / "zephrin-mcp.2025-03-10.log"), "new day\n");
  std::size_t own = 0;
  for (const auto& name : names())
    if (name.starts_with("zephrin-mcp.") && name.ends_with(".log") && fs::is_regular_file(folder / name)) ++own;
  EXPECT_EQ(own, 30u);
  for (const auto& name : foreign) EXPECT_EQ(read_file(folder / name), "other\n") << name;
  EXPECT_TRUE(fs::is_directory(folder / "zephrin-mcp.2019-01-01.log"));
  EXPECT_TRUE(complaints.empty());
}

TEST_F(WriterFixture, OpeningFailsQuietlyWhenTheFolderIsAFile) {
  write_file(folder, "not a folder");
  auto file = DailyLogFile::open(
      folder, "zephrin-mcp", [this] { return now; }, [this](std::string_view text) { complaints.emplace_back(text); });
  EXPECT_FALSE(file.has_value());
  EXPECT_TRUE(complaints.empty());
}

TEST_F(WriterFixture, AFailingWriteIsReportedOnceUntilWritesSucceedAgain) {
  auto writer = open_writer();
  std::vector<std::string> failed;
  {
    test::ScopedFileSizeLimit limit(16);       // writes fail once a file holds 16 bytes
    writer->write_line(std::string(41, 'x'));  // over the limit on its own
    writer->write_line("lost\n");
    failed = complaints;
    now = utc(2025, 3, 10, 0, 0, 0);  // the next day's file starts empty
    writer->write_line("kept\n");
    writer->write_line("kept too\n");
  }

  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("could not write a log line"), std::string::npos) << failed[0];
  EXPECT_EQ(complaints.size(), 1u);
  EXPECT_EQ(read_file(folder / "zephrin-mcp.2025-03-10.log"), "kept\nkept too\n");
}

// A link planted at today's file, at the next day's or at the folder itself would have the lines
// written outside the logs folder: it is refused, and nothing reaches the link's target.
TEST_F(WriterFixture, NeverWritesThroughAPlantedLink) {
  const fs::path outside = tmp / "outside";
  write_file(outside / "target.log", "precious\n");
  {
    fs::create_directories(folder);
    fs::create_symlink(outside / "target.log", folder / "zephrin-mcp.2025-03-09.log");
    EXPECT_FALSE(DailyLogFile::open(
        folder, "zephrin-mcp", [this] { return now; }, [](std::string_view) {}));
    fs::remove(folder / "zephrin-mcp.2025-03-09.log");
  }
  {
    auto writer = open_writer();
    fs::create_symlink(outside / "target.log", folder / "zephrin-mcp.2025-03-10.log");
    now = utc(2025, 3, 10, 0, 0, 1);
    writer->write_line("stays in the old file\n");
    EXPECT_EQ(read_file(folder / "zephrin-mcp.2025-03-09.log"), "stays in the old file\n");
    EXPECT_EQ(complaints.size(), 1u);
  }
  {
    fs::remove_all(folder);
    fs::create_directory_symlink(outside, folder);
    EXPECT_FALSE(DailyLogFile::open(
        folder, "zephrin-mcp", [this] { return now; }, [](std::string_view) {}));
  }
  EXPECT_EQ(read_file(outside / "target.log"), "precious\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace zephrin::core
