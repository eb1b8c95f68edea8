// The reader that all sixteen tools share: a call's arguments into the tool's request record, or
// the invalid-arguments error that ends the call.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agent/types/record_reader.h"
#include "agent/types/tool_error.h"
#include "core/json/json.h"

namespace zephrin::agent {

using core::json::Json;

/// Where the first infinity in `value` is (the reading of a number past the range of a double,
/// such as 1e400), in object order: keys joined by dots, array places as "[n]"; none when every
/// number is finite.
std::optional<std::string> first_non_finite_number(const Json& value);

/// `arguments` (null when the call carried none, which reads as an empty object) as the record R;
/// a reading failure is `ToolError::InvalidArguments` of `tool` with the reader's message. An
/// infinity that no field's reader looks at (inside a `crates` table, say) is refused by its path
/// once the fields have read, so that it never reaches a manifest or a tool.
template <DescribedRecord R>
std::expected<R, ToolError> parse_tool_args(std::string_view tool, Json arguments) {
  if (arguments.is_null()) arguments = Json::object();
  const std::optional<std::string> non_finite = first_non_finite_number(arguments);
  Result<R, std::string> record = read_record<R>(std::move(arguments));
  if (!record) return std::unexpected(ToolError::invalid_arguments(std::string(tool), std::move(record.error())));
  if (non_finite)
    return std::unexpected(
        ToolError::invalid_arguments(std::string(tool), record_reading::number_past_double(*non_finite)));
  return std::move(*record);
}

}  // namespace zephrin::agent
