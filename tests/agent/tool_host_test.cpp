// The tool host's run names and last-output store.
#include <gtest/gtest.h>

#include <memory>

#include "agent/tools/tool_host.h"
#include "tests/support/temp_dir.h"

namespace zephrin::agent {
namespace {

// Run names cycle through eight slots, so the ninth run takes the first name again, and
// instance_script_names lists those eight plus the check name from the prefix alone. The last
// output is stored uncut and shaped at each request, so one stored capture serves different
// budgets.
TEST(ToolHost, RotatesEightRunNamesAndReleasesNine) {
  test::TempDir home;
  ToolHost host("zephrin-mcp", "mcp4242", std::make_shared<core::Engine>(home.path(), core::Settings{}));
  std::vector<std::string> names;
  for (int i = 0; i < 9; ++i) names.push_back(host.next_run_job_name());
  EXPECT_EQ(names.front(), "mcp4242-run-0");
  EXPECT_EQ(names[7], "mcp4242-run-7");
  EXPECT_EQ(names[8], "mcp4242-run-0");
  const auto released = instance_script_names("mcp4242");
  // Has to stop the test on a mismatch, because the next comparison steps eight places into the
  // vector.
  ASSERT_EQ(released.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(released.begin(), released.begin() + 8),
            std::vector<std::string>(names.begin(), names.begin() + 8));
  EXPECT_EQ(released.back(), "mcp4242-check");
}

TEST(ToolHost, LastOutputIsShapedAnewAndReplacedByNone) {
  test::TempDir home;
  ToolHost host("zephrin-mcp", "mcp1", std::make_shared<core::Engine>(home.path(), core::Settings{}));
  // With nothing stored, the budget of 10 plays no part and the default limit is reported.
  EXPECT_EQ(host.shaped_last_output(10).char_limit, 200000u) << "nothing stored";
  core::CapturedOutput capture;
  capture.segments.push_back({core::CapturedSegment::Text{core::OutputStream::Stdout, "hello world"}});
  host.store_last_output(capture);
  auto text = [&](std::optional<std::uint64_t> budget) {
    return std::get<OutputSegment::Text>(host.shaped_last_output(budget).segments.at(0).alternatives).text;
  };
  EXPECT_EQ(text(5), "hello");
  EXPECT_EQ(text(0), "h");
  EXPECT_EQ(text(std::nullopt), "hello world") << "the store is not consumed";
  // Storing nullopt clears the earlier capture instead of leaving it in place.
  host.store_last_output(std::nullopt);
  EXPECT_TRUE(host.shaped_last_output(std::nullopt).segments.empty());
}

}  // namespace
}  // namespace zephrin::agent
