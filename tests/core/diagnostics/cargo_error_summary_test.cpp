// cargo's error text summarised as one diagnostic: which lines it keeps, what it strips, and the
// header line it points at.
#include "core/diagnostics/cargo_error_summary.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zephrin::core {
namespace {

// The cases share one header, so they differ in cargo's text and in the message and line expected
// from it.
TEST(CargoErrorSummary, Cases) {
  // The numbers come with the texts, so an expected span line is a number from this list and not
  // an index into it. `foo` stands in the entry numbered 4, which is the line both cases with a
  // span expect.
  const std::vector<ScriptLine> header = {
      {1, "#!/usr/bin/env zephrin"}, {2, "//! ```cargo"}, {3, "//! [dependencies]"},
      {4, "//! foo = \"1\""},        {5, "//! ```"},
  };
  struct Case {
    std::string name;
    std::string stderr_text;
    std::optional<std::string> message;  // nullopt: no summary
    std::uint32_t line;                  // 0: no span
  } cases[] = {
      {"no error line", "   Compiling x v0.1.0\nwarning: unused\n", std::nullopt, 0},
      {"empty", "", std::nullopt, 0},
      {"missing package points at its header line",
       "    Updating crates.io index\nerror: no matching package named `foo` found\nlocation searched: "
       "registry `crates-io`\n   Compiling y\nrequired by package `s v0.1.0 (/w)`\n",
       "no matching package named `foo` found\nlocation searched: registry `crates-io`\nrequired by package `s "
       "v0.1.0 (/w)`",
       4},
      {"a name in no given line gives no span", "error: no matching package named `bar` found\n",
       "no matching package named `bar` found", 0},
      {"no package name", "error: could not compile `s` (bin \"s_x\") due to 1 previous error\n",
       "could not compile `s` (bin \"s_x\") due to 1 previous error", 0},
      {"colours removed, error: repeated and carriage returns",
       "\x1b[1m\x1b[31merror\x1b[0m\x1b[1m: error: error: no matching package named `foo` found\x1b[0m\r\n"
       "  candidate versions found which didn't match: 1.0.0\r\n",
       "no matching package named `foo` found\n  candidate versions found which didn't match: 1.0.0", 4},
      {"indented error line and progress lines skipped after it",
       "  error[E0463]: can't find crate for `foo`\n      Compiling foo\n  Updating index\n  the end  \n",
       "error[E0463]: can't find crate for `foo`\n  the end", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto summary = summarize_cargo_error(c.stderr_text, header);
    // A mismatch has to end the test here, because `*c.message` below may be read only when both
    // sides hold a value.
    ASSERT_EQ(summary.has_value(), c.message.has_value());
    if (!summary) continue;
    EXPECT_EQ(summary->message, *c.message);
    EXPECT_EQ(summary->source, DiagnosticSource::Engine);
    EXPECT_EQ(summary->level, Severity::Error);
    // These fields stay empty even for the `error[E0463]` text, whose code is kept as part of the
    // message and not split off.
    EXPECT_FALSE(summary->code);
    EXPECT_FALSE(summary->rendered);
    EXPECT_FALSE(summary->generated);
    EXPECT_TRUE(summary->children.empty());
    if (c.line == 0) {
      EXPECT_TRUE(summary->spans.empty());
    } else {
      ASSERT_EQ(summary->spans.size(), 1u);
      // An empty `file` stands for the script itself. Start and end are both column 1, so the span
      // names a line without marking a stretch of text in it.
      EXPECT_EQ(summary->spans[0], (DiagnosticSpan{.file = std::nullopt,
                                                   .line_start = c.line,
                                                   .col_start = 1,
                                                   .line_end = c.line,
                                                   .col_end = 1,
                                                   .primary = true,
                                                   .label = std::nullopt,
                                                   .replacement = std::nullopt,
                                                   .applicability = std::nullopt,
                                                   .generated = false}));
    }
  }
}

TEST(CargoErrorSummary, OnlyTheGivenLinesArePositionsNotTheScriptCode) {
  // The script's code mentions foo too, but only header lines are given.
  const std::vector<ScriptLine> header = {{1, "//! [dependencies]"}, {2, "//! serde = \"1\""}};
  // `foo` is in neither given line, so the summary still comes back but has no span to point with.
  const auto summary = summarize_cargo_error("error: no matching package named `foo` found\n", header);
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->spans.empty());
}

}  // namespace
}  // namespace zephrin::core
