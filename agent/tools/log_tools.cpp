#include "agent/tools/log_tools.h"

#include <optional>
#include <string>
#include <string_view>

#include "agent/output/shape_output.h"
#include "agent/tools/argument_checks.h"
#include "agent/tools/log_tail.h"
#include "agent/tools/tool_names.h"
#include "agent/types/record_writer.h"
#include "agent/types/request_bounds.h"
#include "core/async/runtime.h"
#include "core/json/json.h"
#include "core/logging/logging.h"
#include "core/metrics/metrics_summary.h"

namespace zephrin::agent {

namespace {

/// The log text's bound, in characters of its JSON text: that of a run's output, which an agent
/// takes whole. The answer carries it twice (as text and as structured content).
constexpr std::uint64_t kLogTextChars = kMaxCharBudget;

/// The summary's bound: a metrics folder may name any number of events, and the answer is sent
/// twice (as text and as structured content).
constexpr std::size_t kMetricRowLimit = 1000;
constexpr std::size_t kMetricCharBudget = 200000;  // of the rows' JSON text

/// The first rows, in their order, that fit the bound; the others are counted as omitted.
MetricsSummaryResult bounded_summary(std::vector<core::MetricStats> rows) {
  MetricsSummaryResult result;
  std::size_t chars = 0;
  for (auto& row : rows) {
    if (result.metrics.size() == kMetricRowLimit) break;
    MetricRow metric{std::move(row.event), row.count, FiniteNumber::from(row.p50_ms).value_or(FiniteNumber{}),
                     FiniteNumber::from(row.p95_ms).value_or(FiniteNumber{}),
                     FiniteNumber::from(row.max_ms).value_or(FiniteNumber{})};
    // With the comma that parts it from the row before.
    const std::size_t size = core::json::to_text(write_value(metric)).size() + 1;
    if (chars + size > kMetricCharBudget) break;
    chars += size;
    result.metrics.push_back(std::move(metric));
  }
  if (result.metrics.size() < rows.size()) result.omitted_rows = rows.size() - result.metrics.size();
  return result;
}

}  // namespace

PendingToolResult<MetricsSummaryResult> metrics_summary(std::shared_ptr<ToolHost> host, MetricsSummaryRequest request) {
  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  auto summarize = [home = host->engine->home(),
                    days = request.days]() -> std::expected<MetricsSummaryResult, std::string> {
    try {
      return bounded_summary(core::summarize_metrics(home, days));
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  };
  auto summary = co_await core::async::run_blocking(std::move(summarize));
  if (!summary) co_return std::unexpected(ToolError::failed(std::move(summary.error())));
  co_return std::move(*summary);
}

ToolResult<ReadAppLogResult> read_app_log_tail(const ToolHost& host, const ReadAppLogRequest& request) {
  auto app =
      log_app_name(tool_names::read_app_log, request.app ? request.app : std::optional<std::string>(host.app_name));
  if (!app) return std::unexpected(app.error());
  const std::uint64_t count = bounded_count(request.lines, kLogLines);
  ReadAppLogResult result;
  const auto file = core::list_log_files(host.engine->home(), *app);
  if (!file) return result;
  result.file = file->string();
  if (auto tail = read_log_tail(*file, count, kLogTextChars)) {
    result.text = std::move(tail->text);
    if (tail->omitted_lines > 0) result.omitted_lines = tail->omitted_lines;
    if (tail->cut_bytes > 0) result.cut_bytes = tail->cut_bytes;
  }
  return result;
}

PendingToolResult<ReadAppLogResult> read_app_log(std::shared_ptr<ToolHost> host, ReadAppLogRequest request) {
  // The log may be large: it is read on the blocking pool, so other requests of the connection go on.
  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  auto tail = [host = std::move(host), request = std::move(request)]() -> ToolResult<ReadAppLogResult> {
    try {
      return read_app_log_tail(*host, request);
    } catch (const std::exception& e) {
      return std::unexpected(ToolError::failed(e.what()));
    }
  };
  co_return co_await core::async::run_blocking(std::move(tail));
}

}  // namespace zephrin::agent
