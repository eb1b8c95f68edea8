// Which events reach the log file, from the ZEPHRIN_LOG environment variable.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/logging/log.h"

namespace zephrin::core {

/// One comma-separated piece of a filter: a level for every target, or a target prefix with an
/// optional level (a target alone admits every level).
struct LogDirective {
  std::string target;          // empty: every target
  bool has_span_part = false;  // a "[...]" part was given
  int min_level = 0;           // lowest Level value admitted; kLevelOff admits none
  static constexpr int kLevelOff = 5;
};

/// A parsed filter. The most specific matching directive (the longest target; among equals the
/// last given) decides; an event that no directive matches is not written.
class LogFilter {
 public:
  /// The filter "info": INFO, WARN and ERROR of every target.
  static LogFilter info();
  /// Parses a directive list; nullopt when any non-empty piece is not a directive.
  static std::optional<LogFilter> parse(std::string_view text);
  /// The filter for a ZEPHRIN_LOG value: unset, not UTF-8 or not parsable gives "info"; an empty
  /// value gives a filter that admits nothing.
  static LogFilter from_env_value(const char* value);
  /// Reads ZEPHRIN_LOG.
  static LogFilter from_env();

  bool enabled(log::Level level, std::string_view target) const;
  const std::vector<LogDirective>& directives() const { return directives_; }

 private:
  std::vector<LogDirective> directives_;
  int lowest_min_level_ = LogDirective::kLevelOff;  // quick reject of events below every directive
};

}  // namespace zephrin::core
