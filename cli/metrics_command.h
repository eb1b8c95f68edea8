// The summary of every recorded timing: per event name its count, median, 95th percentile and
// maximum, read from the metrics files under the home folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/metrics/metrics_summary.h"

namespace zephrin::cli {

using core::MetricStats;
using core::summarize_metrics;

/// The printed line of one row, with its line feed.
std::string format_metric_row(const MetricStats& row);

}  // namespace zephrin::cli
