// read_app_log's tail and metrics_summary's days over a home folder's "logs".
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "agent/output/shape_output.h"
#include "agent/tools/log_tools.h"
#include "core/async/runtime.h"
#include "tests/core/platform/process_probe.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::agent {
namespace {

namespace fs = std::filesystem;

// A new fixture object is made for each test, so every test starts with its own home folder. home_
// must stay declared before host_: members are initialised in order, and host_'s initialiser
// already calls home_.path().
class LogsHome : public ::testing::Test {
 protected:
  test::TempDir home_;
  // The first name, "zephrin-mcp", is the log that tail() reads when no app is given, as the first
  // test shows.
  std::shared_ptr<ToolHost> host_ = std::make_shared<ToolHost>(
      "zephrin-mcp", "mcp4242", std::make_shared<core::Engine>(home_.path(), core::Settings{}));

  void write_log(const std::string& name, const std::string& text) {
    test::write_file(home_.path() / "logs" / name, text);
  }
  // The result is unwrapped here, so this helper suits only requests that are accepted; a test of
  // a refusal calls read_app_log_tail itself and looks at error().
  ReadAppLogResult tail(std::optional<std::uint64_t> lines, std::optional<std::string> app = std::nullopt) {
    return read_app_log_tail(*host_, ReadAppLogRequest{lines, std::move(app)}).value();
  }
};

TEST_F(LogsHome, ReadsTheNewestFileOfTheNamedLog) {
  // Before any log is written the answer is an empty text with no file, not an error.
  EXPECT_EQ(tail(std::nullopt), (ReadAppLogResult{std::nullopt, ""}));
  write_log("zephrin-mcp.2026-12-15.log", "old\n");
  // This file must win for the default log: it has the newest date among that log's files, and its
  // upper-case extension still counts. Its first line ends in a carriage return and a feed, which
  // come back as a plain feed.
  write_log("zephrin-mcp.2026-12-16.LOG", "a\r\nb\nc\n");
  // The name "zephrin" is also the start of "zephrin-mcp", so a match by prefix alone would mix
  // the two logs.
  write_log("zephrin.2026-12-16.log", "window\nlast without feed");
  write_log("zephrin-mcp.2026-12-17.txt", "not a log\n");

  const auto own = tail(std::nullopt);
  EXPECT_EQ(own.file, (home_.path() / "logs" / "zephrin-mcp.2026-12-16.LOG").string());
  EXPECT_EQ(own.text, "a\nb\nc");
  EXPECT_EQ(tail(2).text, "b\nc");
  // A request for zero lines is raised to one, so the newest line "c" comes back instead of an
  // empty text.
  EXPECT_EQ(tail(0).text, "c");
  EXPECT_EQ(tail(5000, "zephrin").text, "window\nlast without feed");
  EXPECT_EQ(tail(std::nullopt, "zephrin-cli").file, std::nullopt);
}

TEST_F(LogsHome, TailFollowsTheLineRulesAcrossTheWholeFile) {
  // The file is read in pieces of 64 KiB from its end: these cross them with lines, characters and
  // faults.
  const std::string piece(std::size_t{70000}, 'x');
  std::string e_acute;
  // The 40000 characters take 80000 bytes. With "first" and the two feeds the file has 80007
  // bytes, so the last 65536 begin at offset 14471, which is 14465 bytes into the accents. That is
  // odd, so the piece starts on the second byte of a character.
  for (int i = 0; i < 40000; ++i) e_acute += "\xc3\xa9";
  struct Case {
    std::string what;
    std::string text;
    std::uint64_t lines;
    std::string expected;
  };
  // Lines are joined by feeds without a closing one: the newest three of "a", "", "" and "b" give
  // two feeds and "b". A byte that is not UTF-8 within the requested lines empties the whole text,
  // good lines included, while one before them has no effect.
  const Case cases[] = {
      {"carriage returns before every feed", "a1\r\nb2\r\nc3\r\n", 2, "b2\nc3"},
      {"a last line without a feed keeps its carriage return", "a\r\nb\r", 5, "a\nb\r"},
      {"empty lines count", "a\n\n\nb\n", 3, "\n\nb"},
      {"only a feed", "\n", 1, ""},
      {"lines longer than a piece", "first\n" + piece + "y\n" + piece + "z", 2, piece + "y\n" + piece + "z"},
      {"characters cut by a piece", "first\n" + e_acute + "\n", 2, "first\n" + e_acute},
      {"a bad byte in the lines read", "a\n\xff" + piece + "\nlast\n", 2, ""},
      {"a bad byte before the lines read is not read", "\xff\n" + piece + "\nlast\n", 1, "last"},
      {"a file ending inside a character", "ok\n\xc3", 1, ""},
  };
  for (const Case& c : cases) {
    // Each case writes to the same file name, so the choice of the newest file cannot pick up the
    // text of an earlier case.
    write_log("zephrin-cli.2026-12-16.log", c.text);
    EXPECT_EQ(tail(c.lines, "zephrin-cli").text, c.expected) << c.what;
  }
}

TEST_F(LogsHome, LinesAreCappedAndNamesChecked) {
  std::string many;
  for (int i = 0; i < 2500; ++i) many += std::to_string(i) + "\n";
  write_log("zephrin-cli.2026-12-16.log", many);
  const auto capped = tail(5000, "zephrin-cli");
  EXPECT_EQ(std::count(capped.text.begin(), capped.text.end(), '\n'), 1999);
  EXPECT_TRUE(capped.text.starts_with("500\n"));

  write_log("bad.2026-12-16.log", "\xff\xfe\n");
  EXPECT_EQ(tail(std::nullopt, "bad").text, "");

  // The name becomes part of a file name, so an empty one and those with slashes, dots or spaces
  // are refused before a file is looked for.
  for (const char* app : {"", "../zephrin", "zephrin.log", "zephrin mcp", "a/b"}) {
    EXPECT_EQ(read_app_log_tail(*host_, ReadAppLogRequest{std::nullopt, app}).error(),
              tool_arg_error("read_app_log", "'app' must be a log name such as zephrin, zephrin-mcp or zephrin-cli"))
        << app;
  }
}

TEST_F(LogsHome, MetricsSummaryTakesTheNewestDays) {
  write_log("metrics-2026-12-14.jsonl", "{\"event\":\"run.total\",\"ms\":1}\n");
  // The "7" is a string and not a number, so this line adds nothing to the count of "check".
  write_log("metrics-2026-12-15.jsonl", "{\"event\":\"run.total\",\"ms\":2}\n{\"event\":\"check\",\"ms\":\"7\"}\n");
  // Unreadable lines count for nothing: a time written past a double is no time either.
  write_log(
      "metrics-2026-12-16.JSONL",
      "{\"event\":\"run.total\",\"ms\":3}\n{\"event\":\"check\",\"ms\":4}\n[1]\n{\"event\":\"check\",\"ms\":1e400}\n");
  // The capital M keeps this file out, though the extension may have either case. If it were taken
  // as the newest day, "run.total" would show a value of 100.
  write_log("Metrics-2026-12-17.jsonl", "{\"event\":\"run.total\",\"ms\":100}\n");
  core::async::Runtime runtime(1);
  auto summary = [&](std::optional<std::uint64_t> days) {
    return runtime.block_on(metrics_summary(host_, MetricsSummaryRequest{days})).value().metrics;
  };
  const auto f = [](double v) { return FiniteNumber::from(v).value(); };
  // Rows come in the order of their event names. For "run.total" the three days give 1, 2 and 3,
  // hence a count of 3 and the figures 2, 3 and 3.
  EXPECT_EQ(summary(std::nullopt),
            (std::vector<MetricRow>{{"check", 1, f(4), f(4), f(4)}, {"run.total", 3, f(2), f(3), f(3)}}));
  // Two days leave the values 2 and 3. The first figure is then 2, a measured value, and not the
  // average 2.5.
  EXPECT_EQ(summary(2), (std::vector<MetricRow>{{"check", 1, f(4), f(4), f(4)}, {"run.total", 2, f(2), f(3), f(3)}}));
  // Zero days stays zero and gives no rows, unlike tail(), where zero lines means one.
  EXPECT_EQ(summary(0), std::vector<MetricRow>{});
}

TEST_F(LogsHome, MetricsSummaryIsBoundedByRowsAndCharacters) {
  struct Case {
    const char* what;
    std::size_t names;
    std::size_t name_length;
    std::size_t rows;
  };
  // Two bounds are at work, and the smaller result wins. With short names it is the 1000 rows.
  // With names of 1000 characters a row costs 1065, so 187 rows take 199155 characters and one
  // more would pass 200000.
  const Case cases[] = {
      {"fewer rows than the bound", 999, 8, 999},
      {"more rows than the bound", 5000, 8, 1000},
      // Each row's JSON text is its name and 65 characters more: 187 of them fit 200000.
      {"long names", 500, 1000, 187},
  };
  core::async::Runtime runtime(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Padding with zeros makes name order equal to number order, which the check on the last kept
    // row relies on. The name length must be at least the number of digits, or the unsigned
    // subtraction wraps.
    auto name_of = [&](std::size_t i) {
      std::string name = std::to_string(i);
      return std::string(c.name_length - name.size(), '0') + name;
    };
    std::string lines;
    for (std::size_t i = 0; i < c.names; ++i) lines += "{\"event\":\"" + name_of(i) + "\",\"ms\":12.5}\n";
    write_log("metrics-2026-12-16.jsonl", lines);
    const auto result = runtime.block_on(metrics_summary(host_, MetricsSummaryRequest{})).value();
    ASSERT_EQ(result.metrics.size(), c.rows);
    // The count is absent when nothing was left out, which reads as 0 here; 5000 names with 1000
    // rows give 4000.
    EXPECT_EQ(result.omitted_rows.value_or(0), c.names - c.rows);
    EXPECT_EQ(result.metrics.back().event, name_of(c.rows - 1)) << "the first rows in name order are kept";
    const auto json = MetricsSummaryResult::to_json(result).value();
    EXPECT_LE(json["metrics"].dump().size(), std::size_t{200000});
    EXPECT_EQ(json.contains("omitted_rows"), c.rows < c.names);
  }
}

/// Characters of the JSON text of `text`, as the answer writes it, quotes left out.
std::uint64_t text_chars(const std::string& text) { return json_char_cost(Json(text)) - 2; }

// The answer holds at most 200000 characters of JSON text, as a run's output does: the oldest lines
// are left out whole, the newest line alone past the bound keeps its end, and the answer says how
// much it left out.
TEST_F(LogsHome, TheAnswerIsBoundedAndSaysWhatItLeftOut) {
  constexpr std::uint64_t kBound = 200000;
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const fs::path file = home_.path() / "logs" / "zephrin-cli.2026-12-16.log";
  std::string normal;
  // The quotes and the backslash in each line take two characters in JSON, yet 200 such lines stay
  // well below the bound, so nothing may be dropped.
  for (int i = 0; i < 200; ++i)
    normal += "2026-12-16T10:00:" + std::to_string(10 + i % 50) +
              ".123456Z  INFO zephrin_cli::run: script started name=\"a\\b\" line=" + std::to_string(i) + "\r\n";
  std::string long_lines;
  for (int i = 0; i < 100; ++i) long_lines += std::to_string(i) + ":" + std::string(std::size_t{1} << 16, 'x') + "\n";
  std::string accents;
  // One pair of characters takes 2 and 3 bytes, so 150000 pairs are 750000 bytes. The bound of
  // 200000 characters keeps 100000 pairs, or 500000 bytes, and reports 250000 as cut. The earlier
  // line "old" was not asked for and is not counted as omitted.
  for (int i = 0; i < 150000; ++i) accents += "\xc3\xa9\xe2\x82\xac";
  struct Case {
    std::string what;
    std::function<void()> write;
    std::uint64_t lines;
    std::function<void(const std::string&)> check_text;
    std::optional<std::uint64_t> omitted_lines;
    std::optional<std::uint64_t> cut_bytes;
  };
  const Case cases[] = {
      {"a log as the programs write it is whole", [&] { write_log(file.filename(), normal); }, 200,
       [&](const std::string& text) {
         std::string joined = normal;
         std::erase(joined, '\r');
         joined.pop_back();
         EXPECT_TRUE(text == joined);
       },
       std::nullopt, std::nullopt},
      {"a crash's NUL bytes after a line",
       [&] {
         write_log(file.filename(), "before the crash\n");
         // Growing the file fills it with NUL bytes and adds no feed, so the 4 MiB form one last
         // line after the written one.
         fs::resize_file(file, fs::file_size(file) + 4 * kMiB);
       },
       200,
       // An escaped NUL takes six characters.
       [&](const std::string& text) {
         // 200000 / 6 gives 33333 NULs. The line before them no longer fits and is the one omitted
         // line.
         EXPECT_EQ(text.size(), kBound / 6);
         EXPECT_EQ(std::count(text.begin(), text.end(), '\0'), static_cast<std::ptrdiff_t>(text.size()));
       },
       1, 4 * kMiB - kBound / 6},
      {"100 lines of 64 KiB keep the newest that fit", [&] { write_log(file.filename(), long_lines); }, 2000,
       [&](const std::string& text) {
         // A line here costs 65539 characters and a feed between two lines costs 2 when escaped.
         // Three lines take 196621, a fourth would pass the bound, so 97, 98 and 99 stay and 97
         // older lines are omitted.
         EXPECT_TRUE(text.starts_with("97:x")) << text.substr(0, 8);
         EXPECT_TRUE(text.ends_with("\n99:" + std::string(std::size_t{1} << 16, 'x')));
       },
       97, std::nullopt},
      {"a long line of characters is cut between them", [&] { write_log(file.filename(), "old\n" + accents + "\n"); },
       1, [&](const std::string& text) { EXPECT_TRUE(text == accents.substr(accents.size() - 5 * kBound / 2)); },
       std::nullopt, 5 * 150000 - 5 * kBound / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.write();
    const ReadAppLogResult result = tail(c.lines, "zephrin-cli");
    c.check_text(result.text);
    EXPECT_LE(text_chars(result.text), kBound);
    EXPECT_EQ(result.omitted_lines, c.omitted_lines);
    EXPECT_EQ(result.cut_bytes, c.cut_bytes);
    const Json written = ReadAppLogResult::to_json(result).value();
    // The two counts are written only when they have a value, so a reader of the JSON can take a
    // missing key as nothing left out.
    EXPECT_EQ(written.contains("omitted_lines"), c.omitted_lines.has_value());
    EXPECT_EQ(written.contains("cut_bytes"), c.cut_bytes.has_value());
  }
}

// A log of any size is read from its end: a quarter of a gigabyte of NUL bytes in one line (a hole,
// so it takes no disk) costs little more memory than the answer.
TEST_F(LogsHome, ALargeLogIsReadInBoundedMemory) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const fs::path file = home_.path() / "logs" / "zephrin-cli.2026-12-16.log";
  write_log(file.filename(), "start\n");
  fs::resize_file(file, 256 * kMiB);
  // The readings are taken right around the call and subtracted as unsigned numbers, so the second
  // must not be below the first, which holds for a peak that only grows.
  const std::uint64_t before = test::vm_hwm_bytes();
  const ReadAppLogResult result = tail(std::nullopt, "zephrin-cli");
  const std::uint64_t after = test::vm_hwm_bytes();
  // Only the last 33333 NULs fit at six characters apiece; "start" is the one line reported as
  // omitted.
  EXPECT_EQ(result.text.size(), 200000u / 6);
  EXPECT_EQ(result.omitted_lines, 1u);
  EXPECT_LT(after - before, 8 * kMiB);
}

}  // namespace
}  // namespace zephrin::agent
