// The two read-only tools over the home folder's "logs": the metrics summary and a log's tail.
#pragma once

#include <memory>

#include "agent/services/services.h"
#include "agent/tools/tool_host.h"
#include "agent/types/log_requests.h"
#include "agent/types/tool_results.h"

namespace zephrin::agent {

/// Summarised on the blocking pool; only a failure of that task fails the call.
PendingToolResult<MetricsSummaryResult> metrics_summary(std::shared_ptr<ToolHost> host, MetricsSummaryRequest request);

/// The last `lines` lines (default 200, 1 to 2000) of the newest log of `app` (default the
/// host's own program). Fails only for an `app` that is not a plain log name.
/// Reads the whole file but holds only its last lines. Blocks: see `read_app_log`.
ToolResult<ReadAppLogResult> read_app_log_tail(const ToolHost& host, const ReadAppLogRequest& request);

/// `read_app_log_tail` run on the blocking pool.
PendingToolResult<ReadAppLogResult> read_app_log(std::shared_ptr<ToolHost> host, ReadAppLogRequest request);

}  // namespace zephrin::agent
