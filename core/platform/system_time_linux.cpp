/*
 * Wraps the C library's clock and its reentrant calendar calls, which fill a local buffer, so
 * threads share no static result.
 */
#include "core/platform/system_time.h"

namespace zephrin::core::platform {

timespec read_wall_clock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

std::tm utc_calendar_time(std::time_t seconds) {
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return tm;
}

std::tm local_calendar_time(std::time_t seconds) {
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return tm;
}

}  // namespace zephrin::core::platform
