#include "core/logging/log_line.h"

#include <gtest/gtest.h>

#include "core/logging/log_file_writer.h"

namespace zephrin::core {
namespace {

constexpr std::time_t k2026_12_15T19_25_52 = 1797362752;

TEST(LogLine, HasTheExactLayout) {
  struct Case {
    long nsec;
    log::Level level;
    std::string_view expected;
  };
  const Case cases[] = {
      {123456789, log::Level::Info,
       "2026-12-15T19:25:52.123456Z  INFO zephrin_core::engine: message field=\"va\\\"lue\" n=3 "
       "path=/a b\n"},
      {0, log::Level::Trace,
       "2026-12-15T19:25:52.000000Z TRACE zephrin_core::engine: message field=\"va\\\"lue\" n=3 "
       "path=/a b\n"},
      {999999999, log::Level::Debug,
       "2026-12-15T19:25:52.999999Z DEBUG zephrin_core::engine: message field=\"va\\\"lue\" n=3 "
       "path=/a b\n"},
      {1000, log::Level::Warn,
       "2026-12-15T19:25:52.000001Z  WARN zephrin_core::engine: message field=\"va\\\"lue\" n=3 "
       "path=/a b\n"},
      {500, log::Level::Error,
       "2026-12-15T19:25:52.000000Z ERROR zephrin_core::engine: message field=\"va\\\"lue\" n=3 "
       "path=/a b\n"},
  };
  for (const auto& c : cases) {
    const timespec when{k2026_12_15T19_25_52, c.nsec};
    EXPECT_EQ(format_log_line(when, c.level, "zephrin_core::engine", "message",
                              {log::field("field", "va\"lue"), log::field("n", 3), log::display("path", "/a b")}),
              c.expected);
  }
}

TEST(LogLine, WithoutFieldsEndsAfterTheMessage) {
  EXPECT_EQ(format_log_line({0, 0}, log::Level::Info, "zephrin_mcp", "ready", {}),
            "1970-01-01T00:00:00.000000Z  INFO zephrin_mcp: ready\n");
}

TEST(LogFileName, UsesTheUtcDate) {
  // 23:59:59 and 00:00:00 UTC of consecutive days, whatever the local zone says.
  EXPECT_EQ(log_file_name("zephrin-mcp", 1735689599), "zephrin-mcp.2024-12-31.log");
  EXPECT_EQ(log_file_name("zephrin-mcp", 1735689600), "zephrin-mcp.2025-01-01.log");
}

}  // namespace
}  // namespace zephrin::core
