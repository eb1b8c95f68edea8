/*
 * Scans the nesting before the build recurses, and turns both a refusal and the parser's
 * exceptions into a returned JsonParseError.
 */
#include "core/json/json_parse.h"

#include <fmt/format.h>

#include "core/json/json_nesting.h"

namespace zephrin::core::json {

std::expected<Json, JsonParseError> parse_json(std::string_view text, std::size_t max_depth, const KeySeen& key_seen) {
  if (!json_nesting_within(text, max_depth))
    return std::unexpected(JsonParseError{true, fmt::format("JSON nested deeper than {} levels", max_depth)});
  // Exceptions of other types, such as std::bad_alloc, still reach the caller.
  try {
    return build_json(text, key_seen);
  } catch (const Json::exception& e) {
    return std::unexpected(JsonParseError{false, e.what()});
  }
}

}  // namespace zephrin::core::json
