/*
 * Gets a test run's results from two sources and compares them. The record file is split into
 * entries, each turned into a case and counted; the captured standard output is searched for the
 * last summary line, whose counts serve as a check. The record decides what is reported: the
 * printed counts go into warnings and never into the summary. Lines that don't parse are skipped
 * rather than treated as errors.
 */
#include "core/engine/test_results.h"

#include <charconv>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/platform/file.h"

namespace zephrin::core {
namespace {

constexpr std::string_view kSummaryPrefix = "test result: ";
// A summary line is short; a longer line is none and is not held.
constexpr std::size_t kMaxSummaryLineBytes = 1024;

/// The number before `word` ("2 passed"), taken from the front of `text`, which then starts after
/// the "; " that follows.
std::optional<std::uint32_t> take_count(std::string_view& text, std::string_view word) {
  std::uint32_t value = 0;
  const auto [end, parsed] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (parsed != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  if (!text.starts_with(' ')) return std::nullopt;
  text.remove_prefix(1);
  if (!text.starts_with(word)) return std::nullopt;
  text.remove_prefix(word.size());
  // The separator is required even after the last count read, so a line that stops at "0 ignored"
  // is not taken as a summary.
  if (!text.starts_with("; ")) return std::nullopt;
  text.remove_prefix(2);
  return value;
}

std::string counts_text(std::uint32_t passed, std::uint32_t failed, std::uint32_t ignored) {
  return fmt::format("{} passed, {} failed, {} ignored", passed, failed, ignored);
}

bool starts_entry(std::string_view line) {
  // The space or colon is part of each prefix, so a line starting with "okay" is no entry; "failed
  // " also covers "failed (…)".
  for (std::string_view word : {"ok ", "failed ", "failed: ", "ignored ", "ignored: "})
    if (line.starts_with(word)) return true;
  return false;
}

/// The case of one entry's text, or none when it names no test.
std::optional<TestCase> entry_case(std::string_view entry) {
  // The name follows the last space, because a message may hold spaces itself: "failed: too big
  // a::b" gives the name "a::b" and the result "failed: too big". A space is present, as each
  // prefix of `starts_entry` contains one.
  const std::size_t space = entry.rfind(' ');
  const std::string_view name = entry.substr(space + 1);
  const std::string_view result = entry.substr(0, space);
  if (name.empty()) return std::nullopt;
  if (result == "ok") return TestCase{std::string(name), "ok"};
  if (result.starts_with("failed")) return TestCase{std::string(name), "FAILED"};
  if (result == "ignored") return TestCase{std::string(name), "ignored"};
  constexpr std::string_view kReason = "ignored: ";
  if (result.starts_with(kReason))
    return TestCase{std::string(name), fmt::format("ignored, {}", result.substr(kReason.size()))};
  return std::nullopt;
}

}  // namespace

std::optional<HarnessCounts> parse_harness_counts(std::string_view line) {
  if (!line.starts_with(kSummaryPrefix)) return std::nullopt;
  line.remove_prefix(kSummaryPrefix.size());
  const std::size_t dot = line.find(". ");
  if (dot == std::string_view::npos) return std::nullopt;
  if (const std::string_view outcome = line.substr(0, dot); outcome != "ok" && outcome != "FAILED") return std::nullopt;
  line.remove_prefix(dot + 2);
  HarnessCounts counts;
  const auto passed = take_count(line, "passed");
  // Each count is read where the one before it ended, so the first failure stops the rest, and
  // having `ignored` means all three were read.
  const auto failed = passed ? take_count(line, "failed") : std::nullopt;
  const auto ignored = failed ? take_count(line, "ignored") : std::nullopt;
  if (!ignored) return std::nullopt;
  return HarnessCounts{*passed, *failed, *ignored};
}

std::optional<HarnessCounts> last_harness_counts(const CapturedOutput& captured) {
  std::optional<HarnessCounts> last;
  // Kept across segments, because a line may be split between two of them; segments of other
  // streams in between do not end it.
  std::string line;
  bool too_long = false;
  const auto end_line = [&] {
    if (!too_long) {
      std::string_view text = line;
      if (text.ends_with('\r')) text.remove_suffix(1);
      if (auto counts = parse_harness_counts(text)) last = counts;
    }
    line.clear();
    too_long = false;
  };
  for (const CapturedSegment& segment : captured.segments) {
    const auto* piece = std::get_if<CapturedSegment::Text>(&segment.value);
    if (!piece || piece->stream != OutputStream::Stdout) continue;
    std::string_view text = piece->text;
    while (!text.empty()) {
      const std::size_t feed = text.find('\n');
      const std::string_view part = text.substr(0, feed);
      // Once over the limit, the rest of the line is dropped up to its line feed, so its tail
      // cannot pass for a summary line.
      if (!too_long && line.size() + part.size() <= kMaxSummaryLineBytes) line += part;
      else too_long = true;
      if (feed == std::string_view::npos) break;
      end_line();
      text.remove_prefix(feed + 1);
    }
  }
  // The last line may lack a line feed. If nothing is pending, the empty line parses to none and
  // `last` stays.
  end_line();
  return last;
}

TestSummary parse_test_record(std::string_view record) {
  // Where each entry starts and ends in `record`; a line that starts none continues the last.
  std::vector<std::pair<std::size_t, std::size_t>> entries;
  std::size_t at = 0;
  while (at < record.size()) {
    const std::size_t feed = record.find('\n', at);
    const std::size_t end = feed == std::string_view::npos ? record.size() : feed;
    // A continuation line stretches the last entry over the line feed. "failed: a\nb t1\nok t2"
    // gives the entries 0 to 14 and 15 to 20, the first being test "t1" with the result "failed:
    // a\nb".
    if (starts_entry(record.substr(at, end - at))) entries.emplace_back(at, end);
    else if (!entries.empty()) entries.back().second = end;
    at = end + 1;
  }
  TestSummary summary;
  for (const auto& [start, end] : entries) {
    std::optional<TestCase> one = entry_case(record.substr(start, end - start));
    if (!one) continue;
    // `entry_case` gives "ok", "FAILED" or a text starting with "ignored", so the last branch
    // counts just the ignored ones.
    if (one->result == "ok") ++summary.passed;
    else if (one->result == "FAILED") ++summary.failed;
    else ++summary.ignored;
    summary.cases.push_back(std::move(*one));
  }
  return summary;
}

TestResults read_test_results(const std::filesystem::path& record, const std::optional<HarnessCounts>& printed) {
  TestResults results;
  Result<std::string> text = platform::read_file(record, {.max_bytes = kMaxTestRecordBytes});
  // The summary stays absent here, so an unreadable record is not shown as a run of zero tests;
  // the printed counts appear in the warning alone.
  if (!text) {
    std::string warning = fmt::format(
        "the test results are unknown: the test program's record of them could not be read: {}", text.error().text());
    if (printed)
      warning +=
          fmt::format("; its summary line says {}", counts_text(printed->passed, printed->failed, printed->ignored));
    results.warning = std::move(warning);
    return results;
  }
  TestSummary summary = parse_test_record(*text);
  // No summary line means the harness did not reach its end, so the record may be incomplete and
  // there is nothing to compare it with.
  if (!printed) {
    results.warning =
        "the test program ended before its summary line: the results are those of the tests that had finished";
  } else if (*printed != HarnessCounts{summary.passed, summary.failed, summary.ignored}) {
    results.warning = fmt::format(
        "the test program's record of its results ({}) disagrees with its summary line ({}); the results shown are "
        "the record's",
        counts_text(summary.passed, summary.failed, summary.ignored),
        counts_text(printed->passed, printed->failed, printed->ignored));
  }
  // Kept even when the counts disagree, and moved last because the warning above still reads its
  // counts.
  results.summary = std::move(summary);
  return results;
}

}  // namespace zephrin::core
