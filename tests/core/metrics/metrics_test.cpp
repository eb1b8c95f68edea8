/*
 * Checks how a timing becomes a JSON line with a UTC stamp in a file named after the local day,
 * and how such files are written and listed. The MetricLine tests pass a fixed instant and look at
 * the text and path without touching the disk. The RecordMetric tests write under a temporary
 * home, and several read the result back through list_metrics_files. Failed writes are observed
 * through the shared LogCapture instance, which has to be drained before the step under test. The
 * time zone is process state too, so it is changed for one case at a time.
 */
#include "core/metrics/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/json/json.h"
#include "core/logging/log.h"
#include "core/platform/system_time.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/utc_time.h"

namespace zephrin::core {
namespace {
namespace fs = std::filesystem;
using json::Json;
using test::lines_of;
using test::read_file;
using test::utc;
using test::write_file;

/// Sets TZ for the life of the object and makes the C library read it again.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(std::string zone) {
    env_.emplace("TZ", std::move(zone));
    // The C library keeps the zone it last loaded, and localtime_r need not look at TZ again, so
    // changing the variable alone could leave local dates in the old zone.
    tzset();
  }
  ~ScopedTimeZone() {
    // The variable goes back before tzset reads it. Members are destroyed after this body has run,
    // so without the reset the C library would load the test's zone once more and keep it for
    // later tests.
    env_.reset();
    tzset();
  }

 private:
  // Optional so that the destructor can end it early, ahead of its own tzset call.
  std::optional<test::ScopedEnv> env_;
};

TEST(MetricTs, TrimsTheFractionAndOmitsItForAWholeSecond) {
  struct Case {
    long nsec;
    std::string_view ts;
  };
  // The fraction is nine digits with the trailing zeros cut: 123'456'000 ns is .123456000 and
  // prints as .123456, while 1 ns needs all nine. Leading zeros stay, as they carry the place
  // value.
  const Case cases[] = {
      {0, "2025-01-02T03:04:05Z"},
      {123'456'000, "2025-01-02T03:04:05.123456Z"},
      {100, "2025-01-02T03:04:05.0000001Z"},
      {999'999'900, "2025-01-02T03:04:05.9999999Z"},
      {500'000'000, "2025-01-02T03:04:05.5Z"},
      {1, "2025-01-02T03:04:05.000000001Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_metric_ts(utc(2025, 1, 2, 3, 4, 5, c.nsec)), c.ts);
}

TEST(MetricLine, RoundsMsToOneDecimalAsTheJsonWriterPrintsIt) {
  struct Case {
    double ms;
    std::string_view text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Halves go away from zero: 12.25 is exact in binary, so rounding half to even would give 12.2
  // here. JSON has no NaN or infinity, hence null. 1e308 is finite, but ten times it is past the
  // largest double, about 1.8e308, and it becomes null as well.
  const Case cases[] = {
      {12.25, "12.3"},        {1234.56, "1234.6"}, {7, "7.0"},         {12.0, "12.0"},
      {0.05, "0.1"},          {-0.05, "-0.1"},     {1234.5, "1234.5"}, {0.04, "0.0"},
      {std::nan(""), "null"}, {inf, "null"},       {-inf, "null"},     {1e308, "null"},
  };
  for (const auto& c : cases) {
    const auto line = make_metric_line("/h", utc(2025, 1, 2, 3, 4, 5), "check", c.ms, Json::object());
    EXPECT_EQ(line.text, fmt::format(R"({{"ts":"2025-01-02T03:04:05Z","event":"check","ms":{}}})", c.text) + "\n")
        << c.ms;
  }
}

TEST(MetricLine, AppendsExtraMembersAndReplacesRepeatedKeysInPlace) {
  struct Case {
    Json extra;
    std::string_view json;  // everything after "ts" and "event"
  };
  // A repeated key takes the new value but keeps its old place, so "ms" stays ahead of "crates" in
  // the third case. An extra that is not an object adds nothing. The one-decimal rounding is for
  // "ms" alone: build_ms keeps 1.23456.
  const Case cases[] = {
      {Json::object(), R"("ms":12.3})"},
      {Json{{"build_ms", 1.23456}, {"status", "Error(\"a\\\"b\")"}, {"release", true}},
       R"j("ms":12.3,"build_ms":1.23456,"status":"Error(\"a\\\"b\")","release":true})j"},
      {Json{{"crates", 2}, {"ms", "replaced"}, {"x", nullptr}}, R"("ms":"replaced","crates":2,"x":null})"},
      {Json{{"event", "renamed"}}, R"("ms":12.3})"},  // checked below: "event" keeps second place
      {nullptr, R"("ms":12.3})"},
      {5, R"("ms":12.3})"},
      {Json::array({1, 2}), R"("ms":12.3})"},
      {"text", R"("ms":12.3})"},
  };
  for (const auto& c : cases) {
    const auto line = make_metric_line("/h", utc(2025, 1, 2, 3, 4, 5, 123'456'000), "run.total", 12.25, c.extra);
    // The contains call is guarded by is_object because half the cases pass null, a number, an
    // array or a string as the extra.
    const std::string event = c.extra.is_object() && c.extra.contains("event") ? "renamed" : "run.total";
    EXPECT_EQ(line.text,
              R"({"ts":"2025-01-02T03:04:05.123456Z","event":")" + event + R"(",)" + std::string(c.json) + "\n")
        << c.extra.dump();
  }
}

TEST(MetricLine, NamesTheFileAfterTheLocalDate) {
  struct Case {
    std::string zone;
    timespec when;
    std::string_view file;
    std::string_view ts_date;
  };
  // Noon UTC is 02:00 of the next day at UTC+14, and 06:00 UTC is 18:00 of the day before at
  // UTC-12. The Etc names have their sign reversed, so Etc/GMT+12 lies west of Greenwich. The
  // stamp inside the line keeps the UTC date in each case.
  const Case cases[] = {
      {"UTC", utc(2025, 1, 1, 12, 0, 0), "metrics-2025-01-01.jsonl", "2025-01-01"},
      {"Pacific/Kiritimati", utc(2025, 1, 1, 12, 0, 0), "metrics-2025-01-02.jsonl", "2025-01-01"},  // UTC+14
      {"Etc/GMT+12", utc(2025, 1, 1, 6, 0, 0), "metrics-2024-12-31.jsonl", "2025-01-01"},           // UTC-12
      {"Etc/GMT+12", utc(2024, 12, 31, 23, 59, 59), "metrics-2024-12-31.jsonl", "2024-12-31"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so that one zone is undone before the next is set.
    ScopedTimeZone tz(c.zone);
    const auto line = make_metric_line("/h", c.when, "check", 1, Json::object());
    EXPECT_EQ(line.file, fs::path("/h") / "logs" / c.file) << c.zone;
    EXPECT_EQ(Json::parse(line.text)["ts"].get<std::string>().substr(0, 10), c.ts_date) << c.zone;
  }
}

TEST(RecordMetric, AppendsToTodaysFileAndRecreatesADeletedFolder) {
  test::TempDir home;
  record_metric(home.path(), "check", 1.25, Json{{"clippy", false}});
  auto files = list_metrics_files(home.path());
  ASSERT_EQ(files.size(), 1u);
  const auto lines = lines_of(read_file(files[0]));
  ASSERT_EQ(lines.size(), 1u);
  const auto json = Json::parse(lines[0]);
  EXPECT_EQ(json["event"], "check");
  EXPECT_EQ(json["ms"], 1.3);
  EXPECT_EQ(json["clippy"], false);

  // With the folder gone after a first successful write, the second call has to create it again; a
  // writer that remembered having made it would lose this line.
  fs::remove_all(home / "logs");
  record_metric(home.path(), "run.build", 2, Json::object());
  files = list_metrics_files(home.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(lines_of(read_file(files[0])).size(), 1u);
}

TEST(RecordMetric, SeveralEventsAreLinesOfOneInstantInTheirOrder) {
  test::TempDir home;
  std::vector<MetricEvent> events;
  events.push_back(MetricEvent{.event = "run.total", .ms = 3, .extra = Json{{"status", "success"}}});
  events.push_back(MetricEvent{.event = "run.build", .ms = 2, .extra = Json::object()});
  // One call for both events: the equal stamps checked below come from a single instant, which two
  // separate calls could not promise.
  record_metrics(home.path(), std::move(events));
  const auto files = list_metrics_files(home.path());
  ASSERT_EQ(files.size(), 1u);
  const auto lines = lines_of(read_file(files[0]));
  ASSERT_EQ(lines.size(), 2u);
  const auto total = Json::parse(lines[0]), build = Json::parse(lines[1]);
  EXPECT_EQ(total["event"], "run.total");
  EXPECT_EQ(total["status"], "success");
  EXPECT_EQ(build["event"], "run.build");
  EXPECT_EQ(build["ms"], 2);
  EXPECT_EQ(total["ts"], build["ts"]);
}

TEST(RecordMetric, LinesFromManyThreadsNeverInterleave) {
  test::TempDir home;
  const std::string payload(4096, 'p');  // long lines, so a torn one would show
  constexpr int kThreads = 8, kEach = 200, kAtOnce = 3;
  std::vector<std::thread> threads;
  // Half the threads write one line at a time, half several with one write.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Even-numbered threads make 4 x 200 = 800 single lines, odd-numbered ones 4 x 200 x 3 =
      // 2,400 in groups, so 3,200 lines are expected in the end.
      for (int i = 0; i < kEach; ++i) {
        if (t % 2 == 0) {
          record_metric(home.path(), "run.total", i, Json{{"thread", t}, {"payload", payload}});
          continue;
        }
        std::vector<MetricEvent> events;
        for (int e = 0; e < kAtOnce; ++e)
          events.push_back(MetricEvent{.event = "run.build", .ms = 1, .extra = Json{{"payload", payload}}});
        record_metrics(home.path(), std::move(events));
      }
    });
  // Every writer has finished before the files are read, so a missing or partial line cannot be
  // one still on its way.
  for (auto& th : threads) th.join();
  std::size_t count = 0;
  for (const auto& file : list_metrics_files(home.path()))
    for (const auto& line : lines_of(read_file(file))) {
      // The false argument turns off exceptions: a torn line comes back as a discarded value, and
      // the assertion can then show its first 80 characters.
      const auto json = Json::parse(line, nullptr, false);
      ASSERT_FALSE(json.is_discarded()) << line.substr(0, 80);
      EXPECT_EQ(json["payload"], payload);
      ++count;
    }
  EXPECT_EQ(count, std::size_t{kThreads / 2 * kEach * (1 + kAtOnce)});
}

TEST(RecordMetric, AFailedWriteIsOnlyADebugEvent) {
  auto& sink = test::LogCapture::instance();
  // Events left by earlier tests are thrown away here, so that the count of one below belongs to
  // this write.
  sink.take();
  test::TempDir home;
  // A plain file in the folder's place makes any path beneath it fail with ENOTDIR, which is error
  // 20 on Linux. Unlike a permission change, this also fails for root.
  write_file(home / "logs", "a file where the folder should be");
  record_metric(home.path(), "check", 1, Json::object());
  const auto events = sink.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Debug);
  EXPECT_EQ(events[0].target, "zephrin_core::metrics");
  EXPECT_EQ(events[0].message, "metrics write failed: Not a directory (os error 20)");
  EXPECT_EQ(read_file(home / "logs"), "a file where the folder should be");
}

// A link planted at today's metrics file, or at the logs folder, would have the line written
// outside the home: the line is lost instead, as any failed write is.
TEST(RecordMetric, NeverWritesThroughAPlantedLink) {
  auto& sink = test::LogCapture::instance();
  test::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path outside = dir / "outside";
  write_file(outside / "target.jsonl", "precious\n");
  // The line is built before anything is planted, because its file member tells the first case
  // where to put the link. append_metric_line then writes to that same path, even if midnight
  // passes in between.
  const MetricLine line = make_metric_line(home, platform::read_wall_clock(), "check", 1, Json::object());
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"link at the file",
       [&] {
         fs::create_directories(line.file.parent_path());
         fs::create_symlink(outside / "target.jsonl", line.file);
       }},
      {"link at the logs folder",
       [&] {
         fs::create_directories(home);
         fs::create_directory_symlink(outside, home / "logs");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the link of the previous case. remove_all deletes a symbolic link itself and does not
    // follow it, so the outside folder survives for the next case.
    fs::remove_all(home);
    c.plant();
    sink.take();
    append_metric_line(line);
    const auto events = sink.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].message.starts_with("metrics write failed: ")) << events[0].message;
  }
  EXPECT_EQ(read_file(outside / "target.jsonl"), "precious\n");
  // Through the folder link a write would create a new file outside and leave target.jsonl as it
  // was, so the number of entries is checked besides the content.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

TEST(ListMetricsFiles, KeepsMetricsFilesInAscendingOrder) {
  test::TempDir home;
  const fs::path logs = home / "logs";
  // The extension matches in either case but the prefix does not: .JSONL is kept and Metrics- is
  // left out. A name with the byte 0xff, which is not valid UTF-8, is left out too.
  for (const char* name : {"metrics-2025-01-03.jsonl", "metrics-2025-01-02.JSONL", "Metrics-2025-01-02.jsonl",
                           "metrics-2025-01-02.json", "metrics-2025-01-01.jsonl.bak", "zephrin-mcp.2025-01-01.log",
                           "metrics-\xff.jsonl", ".jsonl", "metrics-2024-12-31.jsonl"})
    write_file(logs / name, "{}\n");
  // Selection goes by name alone: a folder is listed, and what follows the prefix need not be a
  // date. It sorts last because 'x' comes after the digits.
  fs::create_directories(logs / "metrics-x.jsonl");
  const std::vector<fs::path> expected = {logs / "metrics-2024-12-31.jsonl", logs / "metrics-2025-01-02.JSONL",
                                          logs / "metrics-2025-01-03.jsonl", logs / "metrics-x.jsonl"};
  EXPECT_EQ(list_metrics_files(home.path()), expected);
}

TEST(ListMetricsFiles, EmptyWithoutALogsFolder) {
  test::TempDir home;
  EXPECT_TRUE(list_metrics_files(home.path()).empty());
}

}  // namespace
}  // namespace zephrin::core
