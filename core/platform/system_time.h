// The system's clock and calendar: the precise wall-clock instant, and an instant as a date and time
// in UTC or in the local time zone.
#pragma once

#include <ctime>

namespace zephrin::core::platform {

/// The system's real-time clock: seconds and nanoseconds since the Unix epoch.
timespec read_wall_clock();

/// `seconds` since the Unix epoch as a date and time in UTC.
std::tm utc_calendar_time(std::time_t seconds);

/// `seconds` since the Unix epoch as a date and time in the local time zone (TZ honoured).
std::tm local_calendar_time(std::time_t seconds);

}  // namespace zephrin::core::platform
