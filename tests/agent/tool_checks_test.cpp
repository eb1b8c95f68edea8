// Tool errors as the agent reads them, and the argument checks several tools share.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "agent/tools/argument_checks.h"

namespace zephrin::agent {
namespace {

TEST(ToolError, DisplaysEachVariant) {
  EXPECT_EQ(ToolError::failed("cargo failed").display(), "cargo failed");
  EXPECT_EQ(tool_arg_error("run_script", "'code' must not be empty").display(),
            "invalid arguments for run_script: 'code' must not be empty");
  EXPECT_EQ(ToolError::unknown_tool("Run_script").display(), "unknown tool 'Run_script'");
  EXPECT_EQ(ToolError::unsupported("hover is not available").display(), "hover is not available");
  EXPECT_EQ(ToolError::declined("Script to export (3 lines)").display(), "The user declined: Script to export (3 lines)");
  EXPECT_EQ(ToolError::cancelled().display(), "cancelled");
}

TEST(WindowChecks, RefuseWithTheNoWindowText) {
  EXPECT_EQ(kNoWindowText.size(), 144u);
  EXPECT_EQ(window_not_attached(), ToolError::unsupported(std::string(kNoWindowText)));
  EXPECT_EQ(require_window(nullptr).error(), window_not_attached());
}

TEST(TimeoutFromSecs, DefaultsAndClamps) {
  using std::chrono::milliseconds;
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
  EXPECT_EQ(require_full_path("build_app", "output_exe", "/a\\b").value(), std::filesystem::path("/a\\b"));
  for (const char* bad : {"", "   ", "my-tool", "./my-tool", "~/my-tool", "C:\\Projects\\MyTool"}) {
    EXPECT_EQ(require_full_path("export_project", "output_folder", bad).error(),
              ToolError::invalid_arguments("export_project",
                                           "'output_folder' must be a full path such as /home/me/projects/my-tool"))
        << bad;
  }
}

}  // namespace
}  // namespace zephrin::agent
