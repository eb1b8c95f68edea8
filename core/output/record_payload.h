// The JSON payload of a dump frame, read from the script's untrusted output.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zephrin::core {

/// Deepest nesting of arrays and objects a payload may have, the outermost one counted.
inline constexpr std::size_t kRecordMaxDepth = 127;

/// The payload as a JSON object with its key order kept; none when it is not exactly one JSON value
/// (white space around it allowed), nests deeper than `kRecordMaxDepth`, or is not an object.
std::optional<nlohmann::ordered_json> parse_record_payload(std::string_view payload);

}  // namespace zephrin::core
