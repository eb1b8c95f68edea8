#include "core/metrics/metrics.h"

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "core/error.h"
#include "core/json/json.h"
#include "core/logging/log.h"
#include "core/logging/log_folder.h"
#include "core/platform/file.h"
#include "core/platform/system_time.h"

namespace zephrin::core {
namespace {

constexpr std::string_view kTarget = "zephrin_core::metrics";

// Lines from the tasks of one process must not interleave; other processes rely on O_APPEND.
std::mutex& metrics_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::string format_metric_ts(const timespec& when) {
  const std::tm tm = platform::utc_calendar_time(when.tv_sec);
  std::string ts = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                               tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (when.tv_nsec != 0) {
    std::string fraction = fmt::format("{:09}", when.tv_nsec);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    ts += '.';
    ts += fraction;
  }
  ts += 'Z';
  return ts;
}

std::optional<double> round_metric_ms(double ms) {
  const double rounded = std::round(ms * 10.0) / 10.0;  // std::round takes halves away from zero
  if (!std::isfinite(rounded)) return std::nullopt;
  return rounded;
}

MetricLine make_metric_line(const std::filesystem::path& home, const timespec& now, std::string_view event, double ms,
                            json::Json extra) {
  json::Json line = json::Json::object();
  line["ts"] = format_metric_ts(now);
  line["event"] = std::string(event);
  if (auto rounded = round_metric_ms(ms)) line["ms"] = *rounded;
  else line["ms"] = nullptr;
  // A key already present keeps its place and takes the extra value.
  if (extra.is_object())
    for (auto& [key, value] : extra.items()) line[key] = std::move(value);

  const std::tm local = platform::local_calendar_time(now.tv_sec);
  const std::string name =
      fmt::format("metrics-{:04}-{:02}-{:02}.jsonl", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // Texts that are not UTF-8 are replaced rather than let the writer throw.
  std::string text = json::to_text(line);
  text.push_back('\n');
  return MetricLine{logs_folder(home) / name, std::move(text)};
}

void append_metric_line(const MetricLine& line) {
  std::lock_guard lock(metrics_lock());
  // One write per line to a file opened for appending keeps lines whole across processes. A link,
  // FIFO or device planted at the file, or a link at the logs folder, is refused: nothing is written
  // outside the home.
  Result<void> written = create_logs_folder(line.file.parent_path().parent_path());
  if (written)
    written = platform::append_to_file(line.file, line.text,
                                       platform::CreateOptions{.permissions = 0600, .links = platform::Links::Refuse});
  if (!written) log::debug(kTarget, fmt::format("metrics write failed: {}", written.error().text()));
}

void record_metric(const std::filesystem::path& home, std::string_view event, double ms, json::Json extra) {
  std::vector<MetricEvent> one;
  one.push_back(MetricEvent{.event = event, .ms = ms, .extra = std::move(extra)});
  record_metrics(home, std::move(one));
}

void record_metrics(const std::filesystem::path& home, std::vector<MetricEvent> events) {
  try {
    if (events.empty()) return;
    // One instant, so one day's file: the lines go out as one write, each still whole.
    const timespec now = platform::read_wall_clock();
    MetricLine lines;
    for (MetricEvent& e : events) {
      MetricLine line = make_metric_line(home, now, e.event, e.ms, std::move(e.extra));
      lines.file = std::move(line.file);
      lines.text += line.text;
    }
    append_metric_line(lines);
  } catch (...) {
    // Only an out-of-memory can get here; a metric never fails its caller.
  }
}

std::vector<std::filesystem::path> list_metrics_files(const std::filesystem::path& home) {
  return list_named_files(logs_folder(home), "metrics-", "jsonl");
}

}  // namespace zephrin::core
