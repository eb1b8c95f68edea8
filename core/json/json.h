// The JSON value every layer keeps (objects keep their keys in the order received or built, so
// records are written in field order), and its one text form.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace zephrin::core::json {

using Json = nlohmann::ordered_json;

/// Peer JSON nested deeper than this is refused before it reaches the parser, whose reading and
/// walking recurse once per level.
inline constexpr std::size_t kDefaultMaxDepth = 256;

/// Compact JSON (no newline, so it also serves as one line). Never throws: text that is not valid
/// UTF-8 is written with replacement characters.
std::string to_text(const Json& value);

/// As `to_text`, laid out over lines with two spaces a level, for a person to read.
std::string to_pretty_text(const Json& value);

}  // namespace zephrin::core::json
