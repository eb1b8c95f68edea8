// Tool errors as the agent reads them, and the argument checks several tools share.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "agent/crates_arg/merge.h"
#include "agent/tools/argument_checks.h"
#include "agent/types/request_bounds.h"
#include "core/script/script_size.h"

namespace zephrin::agent {
namespace {

// Error texts are compared in full, so a changed message needs a changed test. The require checks
// and log_app_name either succeed or give a ToolError that names the tool and the argument, while
// timeouts, counts and cursor lines are brought into range instead of refused. Display adds a
// prefix for some variants and passes the text of failed and unsupported through as it is.
TEST(ToolError, DisplaysEachVariant) {
  EXPECT_EQ(ToolError::failed("cargo failed").display(), "cargo failed");
  EXPECT_EQ(tool_arg_error("run_script", "'code' must not be empty").display(),
            "invalid arguments for run_script: 'code' must not be empty");
  EXPECT_EQ(ToolError::unknown_tool("Run_script").display(), "unknown tool 'Run_script'");
  EXPECT_EQ(ToolError::unsupported("hover is not available").display(), "hover is not available");
  EXPECT_EQ(ToolError::declined("Script to export (3 lines)").display(),
            "The user declined: Script to export (3 lines)");
  EXPECT_EQ(ToolError::cancelled().display(), "cancelled");
}

TEST(WindowChecks, RefuseWithTheNoWindowText) {
  // Pins the length, so an edit to the text has to be followed here.
  EXPECT_EQ(kNoWindowText.size(), 144u);
  EXPECT_EQ(window_not_attached(), ToolError::unsupported(std::string(kNoWindowText)));
  EXPECT_EQ(require_window(nullptr).error(), window_not_attached());
}

TEST(TimeoutFromSecs, DefaultsAndClamps) {
  using std::chrono::milliseconds;
  // Finite values are held between 0.1 s and 3600 s, while a missing, NaN or infinite one takes 60
  // s. Negative infinity therefore gives the default, not the minimum that -3.0 gives.
  const std::pair<std::optional<double>, std::chrono::nanoseconds> cases[] = {
      {std::nullopt, std::chrono::seconds(60)},
      {std::nan(""), std::chrono::seconds(60)},
      {std::numeric_limits<double>::infinity(), std::chrono::seconds(60)},
      {-std::numeric_limits<double>::infinity(), std::chrono::seconds(60)},
      {0.0, milliseconds(100)},
      {-3.0, milliseconds(100)},
      {2.5, milliseconds(2500)},
      {86400.0, std::chrono::seconds(3600)},
  };
  for (const auto& [seconds, expected] : cases) EXPECT_EQ(timeout_from_secs(seconds), expected) << seconds.value_or(-1);
}

TEST(RequireFullPath, TakesTrimmedAbsolutePathsOnly) {
  EXPECT_EQ(require_full_path("export_project", "output_folder", " \t/home/me/projects/my-tool\u00a0\n").value(),
            std::filesystem::path("/home/me/projects/my-tool"));
  // A backslash is an ordinary file name character here and survives unchanged, while the drive
  // path below fails for lack of a leading slash.
  EXPECT_EQ(require_full_path("build_app", "output_exe", "/a\\b").value(), std::filesystem::path("/a\\b"));
  for (const char* bad : {"", "   ", "my-tool", "./my-tool", "~/my-tool", "C:\\Projects\\MyTool"}) {
    EXPECT_EQ(require_full_path("export_project", "output_folder", bad).error(),
              ToolError::invalid_arguments("export_project",
                                           "'output_folder' must be a full path such as /home/me/projects/my-tool"))
        << bad;
  }
  using namespace std::string_view_literals;
  // The sv literals keep their length past the NUL. As a const char* the first would end at
  // "/tmp/out" and pass as a full path.
  for (const std::string_view bad : {"/tmp/out\0/etc"sv, "/tmp/tool\0"sv, " /a\0b "sv}) {
    EXPECT_EQ(
        require_full_path("build_app", "output_exe", bad).error(),
        ToolError::invalid_arguments("build_app", "'output_exe' holds a NUL character, which no file name can hold"))
        << bad.size();
  }
}

TEST(RequireScriptSize, TakesWhatAScriptFileMayHoldAndNoMore) {
  // The bound is inclusive, and size is all that counts here: a script of nothing but spaces
  // passes, although require_code refuses blank text.
  const std::string at_bound(core::kMaxScriptBytes, ' ');
  EXPECT_TRUE(require_script_size("run_script", at_bound));
  EXPECT_EQ(require_script_size("check_script", at_bound + ";").error(),
            ToolError::invalid_arguments("check_script", "'code' is larger than the limit of 4 MiB"));
}

TEST(RequestBounds, MissingCountsTakeTheToolsDefaultThenStayWithinOneToTheCeiling) {
  struct Case {
    const char* what;
    CountBounds bounds;
    // Optional, so that a missing count, which takes the default, stays apart from 0, which is
    // raised to 1.
    std::optional<std::uint64_t> given;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"complete", kCompletionItems, std::nullopt, 50},
      {"complete", kCompletionItems, 0, 1},
      {"complete", kCompletionItems, 200, 200},
      {"complete", kCompletionItems, 1000, 200},
      {"crate_search", kCrateSearchTake, std::nullopt, 10},
      {"crate_search", kCrateSearchTake, 0, 1},
      {"crate_search", kCrateSearchTake, 80, 50},
      {"output", kOutputChars, std::nullopt, 200000},
      {"output", kOutputChars, 0, 1},
      {"output", kOutputChars, std::numeric_limits<std::uint64_t>::max(), 200000},
      {"read_app_log", kLogLines, std::nullopt, 200},
      {"read_app_log", kLogLines, 0, 1},
      {"read_app_log", kLogLines, 5000, 2000},
      {"read_app_log", kLogLines, 17, 17},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bounded_count(c.given, c.bounds), c.expected) << c.what << " " << c.given.value_or(-1);
}

TEST(RequestBounds, ACursorBelowAResizedHeaderMovesWithIt) {
  // A shift near the top of the range must stop at kMax; plain 32-bit addition of 4 to it would
  // wrap to 3.
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::uint32_t line;
    std::uint32_t submitted_header;
    std::uint32_t merged_header;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0, 0, 0, 1}, {1, 0, 0, 1},       {7, 3, 3, 7},            // header unchanged
      {0, 0, 4, 1}, {1, 0, 4, 5},       {10, 2, 6, 14},          // header grew
      {2, 2, 6, 2}, {1, 6, 4, 1},       {6, 6, 4, 6},            // cursor inside the old header
      {7, 6, 4, 5}, {kMax, 0, 4, kMax}, {kMax - 1, 2, 6, kMax},  // header shrank; kept within range
      {3, 2, 0, 1},
  };
  for (const Case& c : cases) {
    // The merged header goes before the submitted one, the reverse of Case. A swap would still
    // compile and turn growth into shrinking.
    const MergedScript merged{"", c.merged_header, c.submitted_header};
    EXPECT_EQ(cursor_line_in_merged(c.line, merged), c.expected)
        << c.line << " " << c.submitted_header << "->" << c.merged_header;
  }
}

TEST(RequireText, BlankCodeAndQueriesAreRefused) {
  // The last entry holds Unicode blanks alone, so a test for ASCII whitespace would let it
  // through.
  for (const char* blank : {"", " ", " \n\t\r\n", "\u00a0\u3000\u2028"}) {
    EXPECT_EQ(require_code("run_script", blank).error(),
              ToolError::invalid_arguments("run_script", "'code' must not be empty"));
    EXPECT_EQ(require_query("crate_search", blank).error(),
              ToolError::invalid_arguments("crate_search", "'query' must not be empty"));
  }
  EXPECT_TRUE(require_code("check_script", " x ").has_value());
  EXPECT_TRUE(require_query("crate_search", "\tserde ").has_value());
}

TEST(LogAppName, TakesOnlyLogNames) {
  EXPECT_EQ(log_app_name("read_app_log", std::nullopt).value(), "zephrin-mcp");
  for (const char* good : {"zephrin", "zephrin-cli", "zephrin_mcp", "A-9"})
    EXPECT_EQ(log_app_name("read_app_log", good).value(), good);
  // An empty name is refused, not treated as missing, and so are dots, separators, blanks and
  // letters outside ASCII.
  for (const char* bad : {"", "zephrin.log", "../zephrin", "a/b", "zephrin cli", "z\u00e9phrin", "a\\b", "a\nb"}) {
    EXPECT_EQ(log_app_name("read_app_log", bad).error(),
              ToolError::invalid_arguments("read_app_log",
                                           "'app' must be a log name such as zephrin, zephrin-mcp or zephrin-cli"))
        << bad;
  }
}

}  // namespace
}  // namespace zephrin::agent
