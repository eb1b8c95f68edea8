// A JSON text that came from outside read into one value: its nesting checked against the reader's
// limit first (the parser and the code that walks its values recurse once per level), then built
// by the linear parser.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/json/json_build.h"

namespace zephrin::core::json {

/// Why a text was not read into a value.
struct JsonParseError {
  bool too_deep = false;  ///< nested deeper than the limit, so refused unparsed
  /// "JSON nested deeper than {limit} levels", or the parser's own message.
  std::string message;
};

/// One JSON value, white space allowed around it, nested at most `max_depth` levels (the outermost
/// counts as 1); `key_seen` as `build_json` takes it.
std::expected<Json, JsonParseError> parse_json(std::string_view text, std::size_t max_depth,
                                               const KeySeen& key_seen = {});

}  // namespace zephrin::core::json
