/*
 * Writes metrics logs into a temporary home folder, has them summarized, and checks the statistics
 * per event and the layout of a printed row. The line helper makes one JSON log line; tests put
 * such lines, good and broken, into files under logs and compare the returned MetricStats. A row
 * holds the event, the count, the 50th and 95th percentile and the maximum. The tests pin down
 * which files and lines count, how percentiles are chosen and how rows are sorted.
 */
#include "cli/metrics_command.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::cli {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh fixture and with it an empty home_, so no log carries over from one test
// to the next.
class MetricsHome : public ::testing::Test {
 protected:
  void write_log(const std::string& name, const std::string& text) {
    test::write_file(home_.path() / "logs" / name, text);
  }
  std::vector<MetricStats> summary() const { return summarize_metrics(home_.path()); }
  test::TempDir home_;
};

// `ms` goes in without quotes, so the caller decides its JSON spelling: "12" is an integer, "1e2"
// a float. The result ends in a line feed, which some callers cut off again.
std::string line(std::string_view event, std::string_view ms) {
  return fmt::format(R"({{"ts":"2026-12-15T10:00:00Z","event":"{}","ms":{}}})", event, ms) + "\n";
}

// The first call finds no logs folder at all and the second an empty one; neither is an error.
TEST_F(MetricsHome, MissingOrEmptyFolderGivesNoRows) {
  EXPECT_TRUE(summary().empty());
  fs::create_directories(home_.path() / "logs");
  EXPECT_TRUE(summary().empty());
}

// The percentile is the value at rank ceil(p * n), counted from 1 in sorted order, with no
// averaging between neighbours. For n = 21 the ranks are ceil(10.5) = 11 and ceil(19.95) = 20. As
// the timings are 1..n, each rank is also the expected value and the maximum is n.
TEST_F(MetricsHome, NearestRankPercentiles) {
  struct Case {
    int n;
    double p50;
    double p95;
  };
  // Timings 1..n, written in descending order so that the summary must sort them.
  const Case cases[] = {{1, 1, 1},    {2, 1, 2},    {3, 2, 3},     {10, 5, 10},
                        {20, 10, 19}, {21, 11, 20}, {100, 50, 95}, {101, 51, 96}};
  for (const auto& c : cases) {
    test::TempDir home;
    std::string text;
    for (int i = c.n; i >= 1; --i) text += line("e", fmt::format("{}.0", i));
    test::write_file(home.path() / "logs" / "metrics-2026-12-15.jsonl", text);
    const auto rows = summarize_metrics(home.path());
    ASSERT_EQ(rows.size(), 1u) << c.n;
    EXPECT_EQ(rows[0], (MetricStats{"e", static_cast<std::uint64_t>(c.n), c.p50, c.p95, double(c.n)})) << c.n;
  }
}

// Four timings survive: 12, -3.5, 100 (from 1e2) and 40. Sorted they are -3.5, 12, 40, 100, so p50
// is rank 2 = 12 and p95 is rank ceil(3.8) = 4 = 100. A negative timing counts like any other.
TEST_F(MetricsHome, UnusableLinesAreSkippedAndTheRestCounts) {
  std::string text;
  text += "\xEF\xBB\xBF" + line("bom", "1");  // a byte-order mark spoils the first line only
  text += line("run.total", "12");            // an integer counts as 12.0
  text += R"({"event":"run.total","ms":"13"})"
          "\n";  // ms as a string
  text += R"({"event":7,"ms":14})"
          "\n";  // event not a string
  text += R"({"event":"run.total"})"
          "\n";  // ms missing
  text += R"({"event":"run.total","ms":null})"
          "\n";
  text += "\n   \n";                                    // empty and blank lines
  text += line("run.total", "2").substr(0, 20) + "\n";  // cut off in the middle
  text += R"({"event":"run.total","ms":1} {"event":"run.total","ms":1})"
          "\n";
  text += "[1,2]\n";
  // Well-formed JSON, but nested 200 arrays deep; the expected count of 4 shows that such a line
  // is skipped too.
  text += R"({"event":"run.total","ms":1,"x":)" + std::string(200, '[') + std::string(200, ']') + "}\n";
  text += R"({"event":"run.total","ms":-3.5,"crates":["serde"],"profile":"debug"})"
          "\r\n";
  // substr takes off the line feed that line() adds, so that blanks and a carriage return can
  // follow the object. Blanks around an object do not spoil it.
  text += "  " + line("run.total", "1e2").substr(0, line("run.total", "1e2").size() - 1) + "  \r\n";
  text += line("run.total", "40").substr(0, line("run.total", "40").size() - 1);  // no final line feed
  write_log("metrics-2026-12-15.jsonl", text);
  const auto rows = summary();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (MetricStats{"run.total", 4, 12.0, 100.0, 100.0}));
}

TEST_F(MetricsHome, EventsInByteOrderAcrossFiles) {
  write_log("metrics-2026-12-15.jsonl", line("run.total", "5") + line("run.first_output", "1") + line("Zed", "1"));
  write_log("metrics-2026-12-14.JSONL", line("check", "7") + line("run.build", "3") + line("run.total", "9"));
  write_log("metrics-bad.jsonl", "\xff\xfe" + line("bad", "1"));  // not UTF-8: skipped whole
  write_log("other-2026-12-14.jsonl", line("other", "1"));        // not a metrics file
  write_log("metrics-2026-12-13.txt", line("txt", "1"));
  std::vector<std::string> events;
  for (const auto& row : summary()) events.push_back(row.event);
  EXPECT_EQ(events, (std::vector<std::string>{"Zed", "check", "run.build", "run.first_output", "run.total"}));
  EXPECT_EQ(summary().back(), (MetricStats{"run.total", 2, 5.0, 9.0, 9.0}));
}

// The event is padded to 24 characters, the count to 5 and each timing to 8 with one decimal, so
// 2990.66 shows as 2990.7. Longer values are not cut: the 30-character name and the 6-digit count
// push the rest to the right. The string with control characters is given its length, 15, because
// it starts with a NUL byte.
TEST(MetricRow, Layout) {
  struct Case {
    MetricStats row;
    const char* expected;
  };
  const Case cases[] = {
      {{"run.total", 1, 250.0, 250.0, 250.0},
       "run.total                n=1     p50=   250.0 ms  p95=   250.0 ms  max=   250.0 ms\n"},
      {{"check", 3, 812.44, 2990.66, 2990.66},
       "check                    n=3     p50=   812.4 ms  p95=  2990.7 ms  max=  2990.7 ms\n"},
      {{"an.event.name.of.30.characters", 123456, 1, 2, 3},
       "an.event.name.of.30.characters n=123456 p50=     1.0 ms  p95=     2.0 ms  max=     3.0 ms\n"},
      {{"temps.été", 2, -1, 0, 1},  // padded by characters, not bytes
       "temps.été                n=2     p50=    -1.0 ms  p95=     0.0 ms  max=     1.0 ms\n"},
      // Control characters are shown escaped and padded as shown; other characters stay as they are.
      {{std::string("\0nul\x1b[31m\x7f\u0085\t\"\\", 15), 1, 1, 1, 1},
       "\\0nul\\u{1b}[31m\\u{7f}\\u{85}\\t\"\\ n=1     p50=     1.0 ms  p95=     1.0 ms  max=     1.0 ms\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_metric_row(c.row), c.expected) << c.row.event;
}

}  // namespace
}  // namespace zephrin::cli
