// The reader that all sixteen tools share: a call's arguments into the tool's request record, or
// the invalid-arguments error that ends the call.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "agent/types/record_reader.h"
#include "agent/types/tool_error.h"
#include "core/json/json.h"

namespace zephrin::agent {

using core::json::Json;

/// `arguments` (null when the call carried none, which reads as an empty object) as the record R;
/// a reading failure is `ToolError::InvalidArguments` of `tool` with the reader's message.
template <DescribedRecord R>
std::expected<R, ToolError> parse_tool_args(std::string_view tool, Json arguments) {
  if (arguments.is_null()) arguments = Json::object();
  Result<R, std::string> record = read_record<R>(std::move(arguments));
  if (!record) return std::unexpected(ToolError::invalid_arguments(std::string(tool), std::move(record.error())));
  return std::move(*record);
}

}  // namespace zephrin::agent
