// The harness's record of its results, its summary line, and how the two are weighed.
#include "core/engine/test_results.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

// Checks how a test program's results are rebuilt from two sources: a record file with one entry
// per test, and the summary line on standard output. The first two tests feed strings and captured
// segments straight to the parsers. The last writes a record to a temporary directory and passes
// it to read_test_results with differing counts, to see which summary and warning come back. This
// helper wraps one piece of output as a text segment of the given stream.
CapturedSegment text(OutputStream stream, std::string piece) {
  return CapturedSegment{CapturedSegment::Text{stream, std::move(piece)}};
}

// Entries as the harness writes them: a message or reason, which may run over lines, stands between
// the result and the name; a listing's lines and lines before any entry are none.
TEST(TestRecord, EachEntryIsOneTestUnderItsOwnName) {
  struct Case {
    const char* name;
    std::string record;
    // Compared as a vector, so the order of the entries counts as well as their names and results.
    std::vector<TestCase> cases;
    std::uint32_t passed, failed, ignored;
  };
  // In the first case the name is what follows the last space of an entry: "ignored: needs the
  // network slow" gives "slow" with the result "ignored, needs the network". An ignore reason is
  // kept, line break included, while a failure's message is dropped and leaves plain "FAILED". The
  // last entry has no closing newline and must still count, which makes 2 passed, 4 failed and 3
  // ignored for nine entries.
  const Case cases[] = {
      {"every kind of entry",
       "ignored d\n"
       "ignored: needs the network slow\n"
       "ok m::inner\n"
       "failed: test did not panic as expected at t.rs:11:28 h\n"
       "failed: panic did not contain expected string\n"
       "      panic message: \"y\"\n"
       " expected substring: \"zz\" g\n"
       "ignored: two\nlines i\n"
       "failed f\n"
       "failed (time limit exceeded) slow_one\n"
       "ok \xc3\xa9t\xc3\xa9",
       {{"d", "ignored"},
        {"slow", "ignored, needs the network"},
        {"m::inner", "ok"},
        {"h", "FAILED"},
        {"g", "FAILED"},
        {"i", "ignored, two\nlines"},
        {"f", "FAILED"},
        {"slow_one", "FAILED"},
        {"\xc3\xa9t\xc3\xa9", "ok"}},
       2,
       4,
       3},
      {"the harness's console lines are none of its record",
       "test ghost ... ok\nfailures:\nok real\n",
       {{"real", "ok"}},
       1,
       0,
       0},
      {"a listing", "test a\ntest b\n", {}, 0, 0, 0},
      {"an entry without a name", "ok \nok named\n", {{"named", "ok"}}, 1, 0, 0},
      {"empty", "", {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // All cases share one expectation, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_test_record(c.record), (TestSummary{c.cases, c.passed, c.failed, c.ignored}));
  }
}

TEST(TestRecord, TheLastSummaryLineOnStandardOutputCounts) {
  EXPECT_EQ(parse_harness_counts("test result: FAILED. 6 passed; 3 failed; 2 ignored; 0 measured; 0 filtered out; "
                                 "finished in 0.56s"),
            (HarnessCounts{6, 3, 2}));
  EXPECT_EQ(parse_harness_counts("test result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
                                 "finished in 0.00s"),
            (HarnessCounts{0, 0, 0}));
  // Each line breaks one rule: an unknown verdict, counts that stop after the first, a count that
  // is no number, a space before the line, and a count above 4294967295, the most 32 bits hold.
  // The answer is no counts at all, never partial or wrapped ones.
  for (const char* line : {"test result: maybe. 1 passed; 0 failed; 0 ignored; ", "test result: ok. 1 passed",
                           "test result: ok. x passed; 0 failed; 0 ignored; ",
                           " test result: ok. 1 passed; 0 failed; "
                           "0 ignored; ",
                           "test result: ok. 99999999999 passed; 0 failed; 0 ignored; "}) {
    EXPECT_EQ(parse_harness_counts(line), std::nullopt) << line;
  }

  const std::string summary = "test result: ok. 2 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out\n";
  CapturedOutput captured;
  // The real summary is cut after "test result: ok. 2 p", with a dropped segment and a standard
  // error line between its halves. Standard output must therefore be joined across segments, and
  // the 7 passed on standard error left out. The 9 passed loses because it comes earlier, and the
  // 5000 characters that follow must not hide the summary.
  captured.segments = {
      text(OutputStream::Stdout, "test result: ok. 9 passed; 0 failed; 0 ignored; \n"),  // a test's own
      text(OutputStream::Stdout, summary.substr(0, 20)),
      CapturedSegment{CapturedSegment::Dropped{1, 2}},
      text(OutputStream::Stderr, "test result: ok. 7 passed; 0 failed; 0 ignored; \n"),
      text(OutputStream::Stdout, summary.substr(20)),
      text(OutputStream::Stdout, std::string(5000, 'x') + "\n"),
  };
  EXPECT_EQ(last_harness_counts(captured), (HarnessCounts{2, 0, 1}));
  EXPECT_EQ(last_harness_counts(CapturedOutput{}), std::nullopt);
}

// The record's counts are reported; where the summary line is missing or disagrees, or the record
// cannot be read, a warning says so.
TEST(TestRecord, ResultsInDoubtSaySo) {
  const test::TempDir dir;
  const std::filesystem::path record = dir / "record";
  test::write_file(record, "ok a\nfailed b\n");
  const TestSummary two{{{"a", "ok"}, {"b", "FAILED"}}, 1, 1, 0};

  TestResults agreed = read_test_results(record, HarnessCounts{1, 1, 0});
  EXPECT_EQ(agreed.summary, two);
  EXPECT_EQ(agreed.warning, std::nullopt);

  // Only the passed count differs, 3 against the record's 1, and that is enough for a warning; the
  // summary still comes from the record.
  TestResults disagreed = read_test_results(record, HarnessCounts{3, 1, 0});
  EXPECT_EQ(disagreed.summary, two);
  EXPECT_EQ(disagreed.warning,
            "the test program's record of its results (1 passed, 1 failed, 0 ignored) disagrees "
            "with its summary line (3 passed, 1 failed, 0 ignored); the results shown are the "
            "record's");

  // Without a summary line the entries already written are kept, but the warning marks them as
  // possibly incomplete.
  TestResults unfinished = read_test_results(record, std::nullopt);
  EXPECT_EQ(unfinished.summary, two);
  EXPECT_EQ(unfinished.warning,
            "the test program ended before its summary line: the results are those of the tests that had finished");

  TestResults missing = read_test_results(dir / "none", HarnessCounts{2, 0, 0});
  EXPECT_EQ(missing.summary, std::nullopt);
  // An assertion rather than an expectation, because the lines below dereference the warning.
  ASSERT_TRUE(missing.warning);
  EXPECT_TRUE(missing.warning->starts_with(
      "the test results are unknown: the test program's record of them could not be read: "))
      << *missing.warning;
  // With no record the summary line's counts appear only in the warning text; they do not stand in
  // for the summary.
  EXPECT_TRUE(missing.warning->ends_with("; its summary line says 2 passed, 0 failed, 0 ignored")) << *missing.warning;

  // A record past the bound is refused without being read.
  test::write_file(record, std::string(kMaxTestRecordBytes + 1, 'o'));
  TestResults too_large = read_test_results(record, std::nullopt);
  // No summary differs from an empty one: a readable record without entries gives a summary with
  // zero counts.
  EXPECT_EQ(too_large.summary, std::nullopt);
  ASSERT_TRUE(too_large.warning);
  EXPECT_TRUE(too_large.warning->starts_with("the test results are unknown")) << *too_large.warning;
}

}  // namespace
}  // namespace zephrin::core
