#include "cli/metrics_command.h"

#include <algorithm>
#include <compare>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/console.h"
#include "core/fsutil/fsutil.h"
#include "core/json/json_nesting.h"
#include "core/metrics/metrics.h"
#include "core/text/rust_escape.h"
#include "core/text/utf8.h"

namespace zephrin::cli {

namespace fs = std::filesystem;

std::string format_metric_row(const MetricStats& row) {
  // Padded by characters, not bytes; a longer name is written whole. A name is the metrics file's
  // text: its control characters are shown, not sent to the terminal.
  std::string event = core::escape_control_characters(row.event);
  event.append(24 - std::min<std::size_t>(24, core::utf8_char_count(event)), ' ');
  return fmt::format("{} n={:<5} p50={:>8.1f} ms  p95={:>8.1f} ms  max={:>8.1f} ms\n", event, row.count, row.p50_ms,
                     row.p95_ms, row.max_ms);
}

CommandResult metrics_command(const fs::path& home) {
  std::string rows;
  for (const auto& row : summarize_metrics(home)) rows += format_metric_row(row);
  (void)write_out(rows);
  return 0;
}

}  // namespace zephrin::cli
