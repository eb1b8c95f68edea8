// A run report as the agent reads it: lines moved back to the code the agent sent.
#include <gtest/gtest.h>

#include "agent/output/run_report_to_result.h"

namespace zephrin::agent {
namespace {

// Builds a one-line span at columns 5 to 9. With file unset the span lies in the script itself;
// one in a named file is expected to give neither a location nor a suggestion.
core::DiagnosticSpan span(std::uint32_t line, bool primary, std::optional<std::string> file = std::nullopt) {
  core::DiagnosticSpan s;
  s.file = std::move(file);
  s.line_start = s.line_end = line;
  s.col_start = 5;
  s.col_end = 9;
  s.primary = primary;
  return s;
}

TEST(RunReportToResult, MovesPanicAndStderrLinesBackAcrossTheMergedHeader) {
  core::RunReport report;
  report.status = core::RunStatus{core::RunStatus::Failed{}};
  report.exit_code = 101;
  report.mode = core::ScriptMode::Statements;
  report.total_ms = 12.5;
  report.panic = core::ScriptPanic{10, 3, "boom at script.rs:10:3"};
  core::CapturedOutput capture;
  capture.segments.push_back({core::CapturedSegment::Text{core::OutputStream::Stdout, "script.rs:10\n"}});
  capture.segments.push_back({core::CapturedSegment::Text{core::OutputStream::Stderr, "panicked at script.rs:10:3\n"}});
  report.output = capture;

  RunScriptResult r = run_report_to_result(report, 3, 1, std::nullopt);
  EXPECT_EQ(r.status, RunState::failed);
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.mode, Mode::statements);
  EXPECT_EQ(r.timings.total_ms.value(), 12.5);
  ASSERT_TRUE(r.panic);
  EXPECT_EQ(r.panic->line, 8u);
  EXPECT_EQ(r.panic->message, "boom at script.rs:8:3");
  ASSERT_EQ(r.output.segments.size(), 2u);
  // Only stderr texts are rewritten.
  EXPECT_EQ(std::get<OutputSegment::Text>(r.output.segments[0].alternatives).text, "script.rs:10\n");
  EXPECT_EQ(std::get<OutputSegment::Text>(r.output.segments[1].alternatives).text, "panicked at script.rs:8:3\n");

  report.panic->line = 2;
  EXPECT_EQ(run_report_to_result(report, 3, 1, std::nullopt).panic->line, 1u);
  EXPECT_EQ(run_report_to_result(report, 2, 2, std::nullopt).panic->line, 2u);
}

TEST(RunReportToResult, MovedReferencesKeepTheBudget) {
  core::RunReport report;
  report.status = core::RunStatus{core::RunStatus::Failed{}};
  core::CapturedOutput capture;
  capture.segments.push_back({core::CapturedSegment::Text{core::OutputStream::Stdout, "out "}});
  capture.segments.push_back({core::CapturedSegment::Text{core::OutputStream::Stderr, "script.rs:8 script.rs:8 x"}});
  report.output = capture;
  // at and std::get throw when the segment is missing or of another kind, so a wrong shape fails
  // the test instead of reading past the list.
  const auto stderr_text = [](const RunScriptResult& r) {
    return std::get<OutputSegment::Text>(r.output.segments.at(1).alternatives);
  };
  // Header 4 lines sent as 6: line 8 becomes 10, one character longer.
  const RunScriptResult cut = run_report_to_result(report, 4, 6, 24);
  EXPECT_EQ(stderr_text(cut).text, "script.rs:10 script.");
  EXPECT_TRUE(stderr_text(cut).truncated);
  EXPECT_TRUE(cut.output.truncated);
  EXPECT_EQ(cut.output.char_limit, 24u);

  // The moved text has 27 characters and stdout 4, so 31 is an exact fit and must not count as
  // truncated.
  const RunScriptResult whole = run_report_to_result(report, 4, 6, 31);
  EXPECT_EQ(stderr_text(whole).text, "script.rs:10 script.rs:10 x");
  EXPECT_FALSE(whole.output.truncated);
}

TEST(RunReportToResult, ErrorStatusAndMissingCapture) {
  core::RunReport report;
  // No capture is attached to this report. The output is then empty with a char_limit of 200000,
  // even though 1000 is asked for below.
  report.status = core::RunStatus{core::RunStatus::Error{"cargo was not found"}};
  RunScriptResult r = run_report_to_result(report, 0, 0, 1000);
  EXPECT_EQ(r.status, RunState::error);
  EXPECT_EQ(r.error, "cargo was not found");
  EXPECT_EQ(r.output.char_limit, 200000u);
  EXPECT_TRUE(r.output.segments.empty());
  EXPECT_FALSE(r.output.truncated);
}

TEST(ToAgentDiagnostics, LocatesRendersAndSuggests) {
  core::ScriptDiagnostic d;
  d.level = core::Severity::Warning;
  d.code = "unused_variables";
  d.message = "unused variable: `x`";
  // The primary script span gives the location although it comes last, after another file's span
  // and a secondary one in the script.
  d.spans = {span(4, false, "src/other.rs"), span(6, false), span(7, true)};
  // Colour codes and trailing newlines are removed from this text, and its reference moves from 7
  // to 4 together with the location.
  d.rendered = "\x1b[33mwarning\x1b[0m: unused at script.rs:7:5\n\n";
  core::ScriptDiagnostic help;
  help.level = core::Severity::Help;
  help.message = "prefix it with an underscore";
  core::DiagnosticSpan fix = span(7, true);
  fix.replacement = "_x";
  fix.applicability = "MachineApplicable";
  // A suggestion needs the MachineApplicable mark and a place in the script. This copy fails on
  // the mark and the next on the file, so one of the three survives. The child's message becomes a
  // note, prefixed with its level.
  core::DiagnosticSpan maybe = fix;
  maybe.applicability = "MaybeIncorrect";
  core::DiagnosticSpan elsewhere = fix;
  elsewhere.file = "src/lib.rs";
  help.spans = {fix, maybe, elsewhere};
  d.children = {help};

  const auto out = to_agent_diagnostics({d}, 4, 1);
  ASSERT_EQ(out.size(), 1u);
  const AgentDiagnostic& a = out[0];
  EXPECT_EQ(a.level, DiagnosticLevel::warning);
  EXPECT_EQ(a.code, "unused_variables");
  EXPECT_EQ(a.line, 4u);  // the primary span, 7 - 4 + 1
  EXPECT_EQ(a.column, 5u);
  EXPECT_EQ(a.end_line, 4u);
  EXPECT_EQ(a.end_column, 9u);
  EXPECT_EQ(a.rendered, "warning: unused at script.rs:4:5");
  EXPECT_EQ(a.notes, std::vector<std::string>{"help: prefix it with an underscore"});
  EXPECT_EQ(a.suggestions, (std::vector<Suggestion>{{4, 5, 4, 9, "_x"}}));

  // Spans only in other files: no location, the rest kept; a generated one has no location either.
  d.spans = {span(4, true, "src/other.rs")};
  EXPECT_FALSE(to_agent_diagnostics({d}, 0, 0)[0].line);
  d.spans = {span(2, true)};
  // The span lies in the script, yet this flag on the diagnostic suppresses the location.
  d.generated = true;
  d.rendered = " \n";
  const AgentDiagnostic g = to_agent_diagnostics({d}, 0, 0)[0];
  EXPECT_FALSE(g.line);
  EXPECT_EQ(g.rendered, "");
}

TEST(ToAgentDiagnostics, SuggestsFromChildrenThenOwnSpansAndFallsBackToTheFirstScriptSpan) {
  const auto fix = [](std::uint32_t line, std::string replacement, bool generated = false) {
    core::DiagnosticSpan s = span(line, false);
    s.replacement = std::move(replacement);
    s.applicability = "MachineApplicable";
    s.generated = generated;
    return s;
  };
  core::ScriptDiagnostic d;
  d.level = core::Severity::Error;
  d.message = "mismatched types";
  // No primary span in the script: the first span that lies in it locates the diagnostic.
  d.spans = {span(3, true, "src/other.rs"), fix(6, "own"), span(8, false), fix(9, "macro", true)};
  core::ScriptDiagnostic help;
  help.level = core::Severity::Help;
  help.message = "try this";
  help.spans = {fix(7, "child"), fix(5, "expanded", true)};
  d.children = {help};

  const AgentDiagnostic a = to_agent_diagnostics({d}, 0, 0)[0];
  EXPECT_EQ(a.line, 6u);
  EXPECT_EQ(a.end_line, 6u);
  EXPECT_EQ(a.column, 5u);
  EXPECT_EQ(a.suggestions, (std::vector<Suggestion>{{7, 5, 7, 9, "child"}, {6, 5, 6, 9, "own"}}))
      << "the children's first, then the diagnostic's own; generated spans never";
}

TEST(ToAgentDiagnostics, ExcerptLinesMoveWithTheirReferences) {
  struct Case {
    std::string what;
    // h is the header's length in the code that ran, o its length in the code sent; a script line
    // n becomes n - h + o.
    std::uint32_t h, o;
    std::string rendered, expected;
  };
  // The gutter fits the longest line number, so a move can resize it: 10 and 11 become 6 and 7,
  // and arrows and bars lose a space; 8 - 4 + 6 becomes 10, and they gain one. Lines under another
  // file's arrow keep their numbers: 9 becomes 5 but 12 stays, and since 12 still needs two
  // places, the 5 is padded. A suggestion's - and + lines move too.
  const Case cases[] = {
      {"same width, with a suggestion", 4, 0,
       "error[E0425]: cannot find value `y` in this scope\n"
       " --> script.rs:7:14\n"
       "  |\n"
       "7 |     let x = y;\n"
       "  |             ^ not found in this scope\n"
       "help: a local variable with a similar name exists\n"
       "  |\n"
       "7 -     let x = y;\n"
       "7 +     let x = z;\n"
       "  |",
       "error[E0425]: cannot find value `y` in this scope\n"
       " --> script.rs:3:14\n"
       "  |\n"
       "3 |     let x = y;\n"
       "  |             ^ not found in this scope\n"
       "help: a local variable with a similar name exists\n"
       "  |\n"
       "3 -     let x = y;\n"
       "3 +     let x = z;\n"
       "  |"},
      {"the gutter narrows", 4, 0,
       "warning: function `f` is never used\n"
       "  --> script.rs:10:1\n"
       "   |\n"
       "10 | / fn f() {\n"
       "11 | | }\n"
       "   | |_^\n"
       "   |\n"
       "   = note: `#[warn(dead_code)]` on by default",
       "warning: function `f` is never used\n"
       " --> script.rs:6:1\n"
       "  |\n"
       "6 | / fn f() {\n"
       "7 | | }\n"
       "  | |_^\n"
       "  |\n"
       "  = note: `#[warn(dead_code)]` on by default"},
      {"the gutter widens", 4, 6, " --> script.rs:8:1\n  |\n8 | f()\n  | ^^^",
       "  --> script.rs:10:1\n   |\n10 | f()\n   | ^^^"},
      {"another file's excerpt keeps its numbers", 4, 0,
       "error[E0061]: this function takes 0 arguments but 1 argument was supplied\n"
       "  --> script.rs:9:5\n"
       "   |\n"
       "9  |     f(1);\n"
       "   |     ^\n"
       "   |\n"
       "note: function defined here\n"
       "  --> /rustc/abc/library/core/src/x.rs:12:4\n"
       "   |\n"
       "12 | pub fn f() {}\n"
       "   |        ^",
       "error[E0061]: this function takes 0 arguments but 1 argument was supplied\n"
       "  --> script.rs:5:5\n"
       "   |\n"
       "5  |     f(1);\n"
       "   |     ^\n"
       "   |\n"
       "note: function defined here\n"
       "  --> /rustc/abc/library/core/src/x.rs:12:4\n"
       "   |\n"
       "12 | pub fn f() {}\n"
       "   |        ^"},
      {"equal headers change nothing", 3, 3, " --> script.rs:8:1\n  |\n8 | f()", " --> script.rs:8:1\n  |\n8 | f()"},
  };
  for (const Case& c : cases) {
    core::ScriptDiagnostic d;
    // Only the rendered text is set, so a mismatch comes from rewriting it and not from spans or
    // children.
    d.rendered = c.rendered;
    EXPECT_EQ(to_agent_diagnostics({d}, c.h, c.o)[0].rendered, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace zephrin::agent
