// Metrics lines: one compact JSON object per timed step, appended to the local day's
// <home>/logs/metrics-YYYY-MM-DD.jsonl.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace zephrin::core {

/// Appends one line {"ts","event","ms",...extra} for the current instant. Never fails as a call:
/// a line that cannot be written is lost and only reported as a DEBUG event.
void record_metric(const std::filesystem::path& home, std::string_view event, double ms, json::Json extra);

/// One timed step of several recorded at once.
struct MetricEvent {
  std::string_view event;
  double ms = 0;
  json::Json extra;
};

/// Appends a line for each event, all of the current instant, with one write: as `record_metric`.
void record_metrics(const std::filesystem::path& home, std::vector<MetricEvent> events);

/// The metrics files under <home>/logs ("metrics-" exactly, extension jsonl in any case), sorted
/// ascending, which is oldest day first. Empty when the folder is missing or unreadable.
std::vector<std::filesystem::path> list_metrics_files(const std::filesystem::path& home);

/// A metrics line ready to append: the file of the local date and the text with its line feed.
struct MetricLine {
  std::filesystem::path file;
  std::string text;
};

/// The line for the instant `now`: "ts" from its UTC time, the file name from its local date.
MetricLine make_metric_line(const std::filesystem::path& home, const timespec& now, std::string_view event, double ms,
                            json::Json extra);

/// Appends `line`, one or more whole lines, under the process-wide metrics lock, creating the
/// folder when missing.
void append_metric_line(const MetricLine& line);

/// "YYYY-MM-DDTHH:MM:SS[.fraction]Z" in UTC; the nanoseconds without trailing zeros, and no
/// fraction at all for a whole second.
std::string format_metric_ts(const timespec& when);

/// `ms` rounded to one decimal, halves away from zero; nullopt when the result is not finite.
std::optional<double> round_metric_ms(double ms);

}  // namespace zephrin::core
