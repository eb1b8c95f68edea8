// The text of one log line.
#pragma once

#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/logging/log.h"

namespace zephrin::core {

/// "2026-12-15T19:25:52.123456Z  INFO zephrin_core::engine: message name=value\n": UTC time with
/// microseconds, the level right-aligned in five, the target, the message, then each field.
std::string format_log_line(const timespec& when, log::Level level, std::string_view target, std::string_view message,
                            std::initializer_list<log::Field> fields);

/// "YYYY-MM-DD", the UTC calendar date of `seconds` since the epoch.
std::string utc_date_text(std::time_t seconds);

}  // namespace zephrin::core
