// The arguments of the log and metrics tools: `read_app_log` and `metrics_summary`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agent/types/describe.h"
#include "agent/types/tool_error.h"
#include "core/json/json.h"

namespace zephrin::agent {

using core::json::Json;

struct ReadAppLogRequest {
  std::optional<std::uint64_t> lines{};
  std::optional<std::string> app{};
  bool operator==(const ReadAppLogRequest&) const = default;

  /// The call's arguments (null when it carried none) as this record, or `InvalidArguments` of
  /// `tool` with the reader's message.
  static std::expected<ReadAppLogRequest, ToolError> from_args(std::string_view tool, Json arguments);
};

struct MetricsSummaryRequest {
  std::optional<std::uint64_t> days{};
  bool operator==(const MetricsSummaryRequest&) const = default;

  /// The call's arguments (null when it carried none) as this record, or `InvalidArguments` of
  /// `tool` with the reader's message.
  static std::expected<MetricsSummaryRequest, ToolError> from_args(std::string_view tool, Json arguments);
};

template <>
struct Describe<ReadAppLogRequest> {
  static constexpr std::string_view name = "ReadAppLogRequest";
  static constexpr std::string_view doc = "Arguments of `read_app_log`.";
  static constexpr auto fields = std::tuple{
      field("lines", &ReadAppLogRequest::lines).described("How many lines from the end. Default 200, at most 2000."),
      field("app", &ReadAppLogRequest::app)
          .described("Whose log: `zephrin` (the window), `zephrin-mcp` (this server) or `zephrin-cli`. Default: this "
                     "server's."),
  };
};

template <>
struct Describe<MetricsSummaryRequest> {
  static constexpr std::string_view name = "MetricsSummaryRequest";
  static constexpr std::string_view doc = "Arguments of `metrics_summary`.";
  static constexpr auto fields = std::tuple{
      field("days", &MetricsSummaryRequest::days)
          .described("Only the most recent this-many days of metrics files. Default: all of them."),
  };
};

}  // namespace zephrin::agent
