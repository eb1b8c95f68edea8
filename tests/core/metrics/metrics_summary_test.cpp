// The summary reads its files line by line: a file of any size counts whole, in bounded memory, and
// only a line past the bound is passed over.
#include "core/metrics/metrics_summary.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "tests/core/platform/process_probe.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

/// A "run.total" line as the run pipeline writes it, with its line feed.
std::string run_total(double ms) {
  return fmt::format(R"({{"ts":"2026-12-17T09:30:01.1234567Z","event":"run.total","ms":{:.1f},"build_ms":null,)"
                     R"("run_ms":12.5,"first_output_ms":3.25,"prepare_ms":null,"status":"Success","release":false}})"
                     "\n",
                     ms);
}

void append(const fs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

/// Appends `bytes` zero bytes as a hole in the file: no disk, and one line when read.
void append_hole(const fs::path& file, std::uint64_t bytes) { fs::resize_file(file, fs::file_size(file) + bytes); }

struct Home {
  test::TempDir dir;
  fs::path file = dir / "logs/metrics-2026-12-17.jsonl";
  Home() { test::write_file(file, ""); }
};

TEST(SummarizeMetrics, CountsAFileOfAnySizeWhole) {
  Home home;
  std::string text;
  std::uint64_t lines = 0;
  while (text.size() <= 17 * kMiB) text += run_total(static_cast<double>(lines++ % 100));
  append(home.file, text);
  const auto rows = summarize_metrics(home.dir.path());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].count, lines);
  EXPECT_EQ(rows[0].max_ms, 99.0);
}

TEST(SummarizeMetrics, PassesOverALineLongerThanTheBoundAndCountsTheRest) {
  /// A metric line of exactly `size` bytes before its line feed, filled with blanks.
  const auto padded = [](std::size_t size) {
    std::string line = R"({"event":"run.total","ms":7.0})";
    line.append(size - line.size(), ' ');
    return line + "\n";
  };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> between;
    std::uint64_t count;
  };
  const Case cases[] = {
      {"a line of the bound's length counts", [&](const fs::path& f) { append(f, padded(kMaxMetricsLineBytes)); }, 3},
      {"one byte more is passed over", [&](const fs::path& f) { append(f, padded(kMaxMetricsLineBytes + 1)); }, 2},
      {"a line of 17 MiB",
       [](const fs::path& f) {
         append_hole(f, 17 * kMiB);
         append(f, "\n");
       },
       2},
  };
  for (const auto& c : cases) {
    Home home;
    append(home.file, run_total(1));
    c.between(home.file);
    append(home.file, run_total(2));
    const auto rows = summarize_metrics(home.dir.path());
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].count, c.count) << c.name;
  }
}

TEST(SummarizeMetrics, ReadsAFileInBoundedMemory) {
  // 256 MiB in one line: read whole, the file would be in memory at once.
  Home home;
  append(home.file, run_total(1));
  append_hole(home.file, 256 * kMiB);
  append(home.file, "\n" + run_total(2));
  const std::uint64_t before = test::vm_hwm_bytes();
  const auto rows = summarize_metrics(home.dir.path());
  const std::uint64_t after = test::vm_hwm_bytes();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].count, 2u);
  EXPECT_LT(after - before, 32 * kMiB);
}

// Over a million lines of a few timings: memory that held every timing would grow by 8 bytes a
// line, 16 MiB here, and more while its list is moved to a larger one.
TEST(SummarizeMetrics, HoldsTheDistinctTimingsNotEveryLine) {
  Home home;
  constexpr std::uint64_t kLines = 1'200'000;
  std::string chunk;
  for (std::uint64_t line = 0; line < kLines; ++line) {
    chunk += fmt::format(R"({{"event":"run","ms":{:.1f}}})"
                         "\n",
                         static_cast<double>(line % 7) / 10.0);
    if (chunk.size() >= kMiB || line + 1 == kLines) {
      append(home.file, chunk);
      chunk.clear();
    }
  }
  chunk.shrink_to_fit();
  const std::uint64_t before = test::vm_hwm_bytes();
  const auto rows = summarize_metrics(home.dir.path());
  const std::uint64_t after = test::vm_hwm_bytes();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (MetricStats{"run", kLines, 0.3, 0.6, 0.6}));
  EXPECT_LT(after - before, 8 * kMiB);
}

}  // namespace
}  // namespace zephrin::core
