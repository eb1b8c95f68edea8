#include "agent/tools/log_tools.h"

#include <optional>
#include <string>
#include <string_view>

#include "agent/tools/argument_checks.h"
#include "agent/tools/tool_names.h"
#include "agent/types/record_writer.h"
#include "agent/types/request_bounds.h"
#include "core/async/runtime.h"
#include "core/json/json.h"
#include "core/logging/logging.h"
#include "core/metrics/metrics_summary.h"
#include "core/platform/file.h"
#include "core/text/last_lines.h"

namespace zephrin::agent {

namespace {

/// Past this many bytes of last lines only the end of them is kept: a log whose last lines are
/// that long is not one our writers made, and the answer must stay in memory.
constexpr std::size_t kMaxLogTailBytes = std::size_t{32} << 20;
constexpr std::size_t kLogReadChunk = std::size_t{1} << 20;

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

/// The last `count` lines of the file at `path`; none when it cannot be read or is not UTF-8.
std::optional<std::string> last_lines_of_log(const std::filesystem::path& path, std::uint64_t count) {
  auto file = core::platform::open_regular_file(path);
  if (!file) return std::nullopt;
  core::LastLines keeper(count, kMaxLogTailBytes);
  std::string chunk(kLogReadChunk, '\0');
  for (;;) {
    auto got = core::platform::read_some(file->fd.get(), chunk);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    if (!keeper.add(std::string_view(chunk.data(), *got))) return std::nullopt;
  }
  return keeper.finish();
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
  if (auto text = last_lines_of_log(*file, count)) result.text = std::move(*text);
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
