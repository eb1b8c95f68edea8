/*
 * Renders an event as one text line and a time as a UTC date; the date text also names the daily
 * files.
 */
#include "core/logging/log_line.h"

#include <fmt/format.h>

#include "core/platform/system_time.h"

namespace zephrin::core {
namespace {

std::string_view level_text(log::Level level) {
  switch (level) {
    case log::Level::Trace: return "TRACE";
    case log::Level::Debug: return "DEBUG";
    case log::Level::Info: return " INFO";
    case log::Level::Warn: return " WARN";
    case log::Level::Error: return "ERROR";
  }
  // Reached only by a value outside the enumeration; five characters keep the column width.
  return "?????";
}

}  // namespace

std::string format_log_line(const timespec& when, log::Level level, std::string_view target, std::string_view message,
                            std::initializer_list<log::Field> fields) {
  const std::tm tm = platform::utc_calendar_time(when.tv_sec);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. Nanoseconds are cut, not
  // rounded: 123456789 prints as 123456.
  std::string line =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {} {}: {}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, when.tv_nsec / 1000, level_text(level), target, message);
  for (const auto& f : fields) {
    line.push_back(' ');
    line += f.name;
    line.push_back('=');
    line += f.value;
  }
  // The line ending belongs to the text, since DailyLogFile writes lines exactly as given.
  line.push_back('\n');
  return line;
}

std::string utc_date_text(std::time_t seconds) {
  const std::tm tm = platform::utc_calendar_time(seconds);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace zephrin::core
