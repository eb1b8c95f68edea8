#include "agent/tools/log_tools.h"

#include <algorithm>
#include <deque>

#include "agent/tools/argument_checks.h"
#include "agent/tools/request_bounds.h"
#include "core/async/runtime.h"
#include "core/fsutil/fsutil.h"
#include "core/logging/logging.h"
#include "core/metrics/metrics_summary.h"
#include "core/text/utf8.h"

namespace zephrin::agent {

namespace {

/// The last `count` lines of `text`, joined by line feeds: a final line feed starts no line, and a
/// carriage return before a line feed is dropped.
std::string last_lines(std::string_view text, std::uint64_t count) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.empty()) return {};
  std::deque<std::string_view> kept;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    kept.push_back(line);
    if (kept.size() > count) kept.pop_front();
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(kept[i]);
  }
  return out;
}

}  // namespace

PendingToolResult<MetricsSummaryResult> metrics_summary(std::shared_ptr<ToolHost> host, MetricsSummaryRequest request) {
  auto summarize = [home = host->engine->home(), days = request.days]() -> std::expected<MetricsSummaryResult, std::string> {
    try {
      MetricsSummaryResult result;
      for (auto& row : core::summarize_metrics(home, days)) {
        result.metrics.push_back(MetricRow{std::move(row.event), row.count,
                                           FiniteNumber::from(row.p50_ms).value_or(FiniteNumber{}),
                                           FiniteNumber::from(row.p95_ms).value_or(FiniteNumber{}),
                                           FiniteNumber::from(row.max_ms).value_or(FiniteNumber{})});
      }
      return result;
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  };
  auto summary = co_await core::async::run_blocking(std::move(summarize));
  if (!summary) co_return std::unexpected(ToolError::failed(std::move(summary.error())));
  co_return std::move(*summary);
}

ToolResult<ReadAppLogResult> read_app_log_tail(const ToolHost& host, const ReadAppLogRequest& request) {
  auto app = log_app_name("read_app_log", request.app ? request.app : std::optional<std::string>(host.app_name));
  if (!app) return std::unexpected(app.error());
  const std::uint64_t count = bounded_count(request.lines, kLogLines);
  ReadAppLogResult result;
  const auto file = core::list_log_files(host.engine->home(), *app);
  if (!file) return result;
  result.file = file->string();
  const auto text = core::read_file_bytes(*file);
  if (text && core::is_valid_utf8(*text)) result.text = last_lines(*text, count);
  return result;
}

}  // namespace zephrin::agent
