// A test run's results: the harness's own record of each test, written to a file of its own
// (`--logfile`) that no test's output reaches, checked against the summary line the harness prints
// last on its standard output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/run_report.h"
#include "core/output/capture.h"

namespace zephrin::core {

/// The record's name in the program's own private folder.
inline constexpr std::string_view kTestRecordFileName = "test-results";

/// What the harness writes first on its standard error, without a line feed, when it is given
/// `--logfile`: it answers our option, and is none of the script's output.
inline constexpr std::string_view kTestRecordNotice = "warning: `--logfile` is deprecated";

/// A record larger than this is refused, not read: each test takes one short line.
inline constexpr std::uint64_t kMaxTestRecordBytes = 32 * 1024 * 1024;

/// The counts of the harness's summary line, "test result: ok. 2 passed; 1 failed; 0 ignored; ...".
struct HarnessCounts {
  std::uint32_t passed = 0;
  std::uint32_t failed = 0;
  std::uint32_t ignored = 0;
  bool operator==(const HarnessCounts&) const = default;
};

/// The counts of one summary line (without its line feed); none for any other line.
std::optional<HarnessCounts> parse_harness_counts(std::string_view line);

/// The counts of the last summary line on the captured standard output: the harness prints it once
/// every test has ended, after whatever the tests printed. Reads the capture line by line.
std::optional<HarnessCounts> last_harness_counts(const CapturedOutput& captured);

/// The results in the record's text, in the order the tests ended. Each entry is "RESULT NAME": a
/// result of "ok", "failed" (also "failed: MESSAGE" and "failed (…)") or "ignored" ("ignored:
/// REASON"). A message may run over several lines; the name, which holds no white space, ends the
/// entry. Cases are "ok", "FAILED", "ignored" or "ignored, REASON", as the harness's console lines
/// give them; lines of no entry (a listing's) are passed over.
TestSummary parse_test_record(std::string_view record);

/// A test run's summary, and when it cannot be trusted whole a warning that says why.
struct TestResults {
  /// Absent when the record could not be read.
  std::optional<TestSummary> summary;
  std::optional<std::string> warning;
};

/// Reads the record at `record` (at most `kMaxTestRecordBytes`) and checks its counts against
/// `printed`, the summary line's, when there is one.
TestResults read_test_results(const std::filesystem::path& record, const std::optional<HarnessCounts>& printed);

}  // namespace zephrin::core
