// A file read line by line: lines cut where the chunks of the read fall are whole, and a line past
// the bound is said to be too long without being held.
#include "core/platform/file_lines.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTooLong = "<too long>";

/// Each line's text, or kTooLong.
std::vector<std::string> lines_of_file(const fs::path& path, std::size_t max_line_bytes) {
  std::vector<std::string> lines;
  auto walked = for_each_file_line(path, max_line_bytes, [&](const FileLine& line) {
    lines.push_back(line.too_long ? kTooLong : std::string(line.text));
  });
  EXPECT_TRUE(walked) << walked.error().text();
  return lines;
}

TEST(ForEachFileLine, SplitsAtLineFeedsAndPassesOverLinesPastTheBound) {
  // The read goes 64 KiB at a time: the long cases put lines across that cut.
  const std::string near_chunk(65530, 'a');
  struct Case {
    std::string name;
    std::string text;
    std::size_t max;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty", "", 8, {}},
      {"one line feed", "\n", 8, {""}},
      {"a last line without a line feed", "a\n\nb", 8, {"a", "", "b"}},
      {"a carriage return stays", "a\r\nb\r", 8, {"a\r", "b\r"}},
      {"the bound's length is kept, one byte more is not", "1234\n12345\n123\n", 4, {"1234", kTooLong, "123"}},
      {"a last line past the bound", "ok\n12345", 4, {"ok", kTooLong}},
      {"a line across the read's cut",
       near_chunk + "\n" + std::string(20, 'b') + "\nc",
       1 << 20,
       {near_chunk, std::string(20, 'b'), "c"}},
      {"a line past the bound across the cut", "x\n" + std::string(100000, 'd') + "\ny\n", 70000, {"x", kTooLong, "y"}},
      {"a line that reaches the bound only after the cut",
       near_chunk + "\n" + std::string(30, 'e') + "\n",
       20,
       {kTooLong, kTooLong}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::write_file(dir / "lines", c.text);
    EXPECT_EQ(lines_of_file(dir / "lines", c.max), c.lines) << c.name;
  }
}

TEST(ForEachFileLine, FailsWithThePathWhenTheFileCannotBeRead) {
  test::TempDir dir;
  fs::create_directory(dir / "folder");
  for (const auto& [path, code] : {std::pair{dir / "missing", ENOENT}, std::pair{dir / "folder", EISDIR}}) {
    bool called = false;
    auto walked = for_each_file_line(path, 8, [&](const FileLine&) { called = true; });
    ASSERT_FALSE(walked) << path;
    EXPECT_EQ(walked.error().os_code, code) << path;
    EXPECT_EQ(walked.error().path, path.string());
    EXPECT_FALSE(called);
  }
}

}  // namespace
}  // namespace zephrin::core::platform
