// The summary of recorded timings: per event name its count, median, 95th percentile and maximum,
// read from the metrics files under the home folder; the CLI's metrics command and the agent's
// metrics_summary both show it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/metrics/timing_counts.h"

namespace zephrin::core {

/// A metrics line longer than this is passed over unread, as an unusable line: our lines are a few
/// hundred bytes. Files are read line by line, so this bounds the memory a file of any size takes.
inline constexpr std::size_t kMaxMetricsLineBytes = std::size_t{1} << 20;

/// The rows in ascending byte order of the event names, from the newest `days` files (all when
/// absent). Never fails: a missing folder, an unreadable or non-UTF-8 file and unusable lines just
/// contribute nothing. Blocking file work.
std::vector<MetricStats> summarize_metrics(const std::filesystem::path& home,
                                           std::optional<std::uint64_t> days = std::nullopt);

}  // namespace zephrin::core
