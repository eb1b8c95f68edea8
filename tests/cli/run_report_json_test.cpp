/*
 * Serializes run reports to JSON and compares the text, in full for one report that fills many
 * fields and by its start and end for smaller ones. Each report goes through written(), which
 * gathers the pieces the writer hands to its callback into one string. Because text is compared,
 * key order, two-space indentation and the final line feed are part of what the tests fix.
 */
#include "cli/run_report_json.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zephrin::cli {
namespace {

using core::CapturedSegment;

// The writer delivers the JSON in pieces; append copies each one during the callback, so no view
// is kept after the call returns.
std::string written(const core::RunReport& report) {
  std::string out;
  write_run_report_json(report, [&out](std::string_view piece) { out.append(piece); });
  return out;
}

TEST(RunReportJson, WritesTheWholeObjectWithEachOutputItemInPlace) {
  core::RunReport report;
  // Fields that are not set here show how gaps are written: prepare_crates_ms, first_output_ms and
  // peak_memory_bytes come out as null, leftover_processes as 0.
  report.status = core::RunStatus{core::RunStatus::Failed{}};
  report.exit_code = 3;
  report.mode = core::ScriptMode::Statements;
  report.build_ms = 12.5;
  report.run_ms = 3.0;
  report.total_ms = 20.25;
  report.panic = core::ScriptPanic{2, 5, "boom"};
  // As a script writes it: blanks between tokens and its own number spelling.
  auto record =
      core::DumpRecordReader().read(R"({"kind": "table", "rows": [[1, "x"]], "n": 1E2, "empty": {}, "none": []})");
  // The record is dereferenced below, so the test has to stop here if the reader rejected the
  // line.
  ASSERT_TRUE(record.has_value());
  // Stdout text, stderr text, a record and a dropped stretch are mixed on purpose: they must come
  // out in this order in one array, not grouped by stream. Dropped{4, 40} is written as 4 lines
  // and 40 bytes.
  core::CapturedOutput output;
  output.segments.push_back(CapturedSegment{CapturedSegment::Dropped{4, 40}});
  output.segments.push_back(CapturedSegment{CapturedSegment::Text{core::OutputStream::Stdout, "a\nb\t\"c\""}});
  output.segments.push_back(CapturedSegment{CapturedSegment::Record{*record}});
  output.segments.push_back(CapturedSegment{CapturedSegment::Text{core::OutputStream::Stderr, "e"}});
  report.output = std::move(output);
  report.tests = core::TestSummary{{{"t", "ok"}}, 1, 0, 0};

  // The record is laid out afresh with the indentation of the report around it. Its keys keep
  // their order, 1E2 becomes 100.0, and the integer 1 stays an integer.
  EXPECT_EQ(written(report), R"({
  "status": "failed",
  "exit_code": 3,
  "mode": "statements",
  "timings": {
    "prepare_crates_ms": null,
    "build_ms": 12.5,
    "run_ms": 3.0,
    "first_output_ms": null,
    "total_ms": 20.25
  },
  "peak_memory_bytes": null,
  "panic": {
    "line": 2,
    "col": 5,
    "message": "boom"
  },
  "diagnostics": [],
  "output": [
    {
      "kind": "dropped",
      "lines": 4,
      "bytes": 40
    },
    {
      "kind": "text",
      "stream": "stdout",
      "text": "a\nb\t\"c\""
    },
    {
      "kind": "record",
      "record": {
        "kind": "table",
        "rows": [
          [
            1,
            "x"
          ]
        ],
        "n": 100.0,
        "empty": {},
        "none": []
      }
    },
    {
      "kind": "text",
      "stream": "stderr",
      "text": "e"
    }
  ],
  "leftover_processes": 0,
  "tests": {
    "passed": 1,
    "failed": 0,
    "ignored": 0,
    "cases": [
      {
        "name": "t",
        "result": "ok"
      }
    ]
  }
}
)");
}

TEST(RunReportJson, NoCapturedOutputIsAnEmptyArray) {
  core::RunReport report;
  report.status = core::RunStatus{core::RunStatus::Error{"no cargo"}};
  // The first pass leaves output unset and the second sets a capture without segments; both must
  // give [], so a reader of the JSON cannot tell them apart.
  for (const bool captured : {false, true}) {
    if (captured) report.output = core::CapturedOutput{};
    const std::string text = written(report);
    // The line feed and two blanks in front of the key tie the match to the top level of the
    // object.
    EXPECT_NE(text.find("\n  \"output\": [],\n"), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("{\n  \"status\": {\n    \"error\": \"no cargo\"\n  },\n")) << text;
    EXPECT_TRUE(text.ends_with("\n  \"tests\": null\n}\n")) << text;
  }
}

// Each status goes out under its own name; only an error carries a text.
TEST(RunReportJson, NamesEachStatus) {
  using S = core::RunStatus;
  const std::vector<std::pair<S, std::string>> cases = {
      {S{S::Success{}}, "\"success\""},
      {S{S::Failed{}}, "\"failed\""},
      {S{S::CompileError{}}, "\"compile_error\""},
      {S{S::Cancelled{}}, "\"cancelled\""},
      {S{S::TimedOut{}}, "\"timed_out\""},
      {S{S::Error{"a \"b\""}}, "{\n    \"error\": \"a \\\"b\\\"\"\n  }"},
  };
  for (const auto& [status, json] : cases) {
    core::RunReport report;
    report.status = status;
    const std::string text = written(report);
    // Matching on up to the next key proves that the status value ends where expected, with
    // nothing after it.
    EXPECT_TRUE(text.starts_with("{\n  \"status\": " + json + ",\n  \"exit_code\"")) << text;
  }
}

}  // namespace
}  // namespace zephrin::cli
