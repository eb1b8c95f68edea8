#include "core/metrics/metrics_summary.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "core/json/json_parse.h"
#include "core/metrics/metrics.h"
#include "core/platform/file_lines.h"
#include "core/text/utf8.h"

namespace zephrin::core {

namespace fs = std::filesystem;

namespace {

// The parser has no depth limit of its own; deeper lines are refused before parsing.
constexpr std::size_t kMaxDepth = 128;

struct Timing {
  std::string event;
  double ms;
};

std::optional<Timing> read_line(std::string_view line) {
  // The parser would skip a byte-order mark; a line that starts with one is not one JSON value.
  if (line.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  const auto parsed = json::parse_json(line, kMaxDepth);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& value = *parsed;
  const auto event = value.find("event");
  const auto ms = value.find("ms");
  if (event == value.end() || !event->is_string() || ms == value.end() || !ms->is_number()) return std::nullopt;
  double number = 0;
  if (ms->is_number_float()) number = ms->get<double>();
  else if (ms->is_number_unsigned()) number = static_cast<double>(ms->get<std::uint64_t>());
  else number = static_cast<double>(ms->get<std::int64_t>());
  // A time written past the range of a double reads as an infinity: no time a run could take.
  if (!std::isfinite(number)) return std::nullopt;
  return Timing{event->get<std::string>(), number};
}

/// The timings of one file, read line by line; none when it cannot be read or a line that is read
/// is not UTF-8 (an over-long line is passed over unread).
std::optional<TimingCounts> read_file_timings(const fs::path& file) {
  TimingCounts timings;
  bool utf8 = true;
  const auto walked = platform::for_each_file_line(file, kMaxMetricsLineBytes, [&](const platform::FileLine& line) {
    if (line.too_long || !utf8) return;
    if (!is_valid_utf8(line.text)) {
      utf8 = false;
      return;
    }
    std::string_view text = line.text;
    if (text.ends_with('\r')) text.remove_suffix(1);
    if (auto timing = read_line(text)) timings.add(timing->event, timing->ms);
  });
  if (!walked || !utf8) return std::nullopt;
  return timings;
}

}  // namespace

std::vector<MetricStats> summarize_metrics(const fs::path& home, std::optional<std::uint64_t> days) {
  std::vector<fs::path> files = list_metrics_files(home);
  std::sort(files.begin(), files.end());
  // The newest days are the last names.
  if (days && *days < files.size()) files.erase(files.begin(), files.end() - static_cast<std::ptrdiff_t>(*days));
  TimingCounts counts;
  for (const auto& file : files)
    if (auto timings = read_file_timings(file)) counts.merge(std::move(*timings));
  return counts.rows();
}

}  // namespace zephrin::core
