// Peer JSON read into a value in time linear in its size. nlohmann's parser looks each key up in
// its object by a scan of the keys before it (ordered objects are a vector), so an object of n keys
// costs n² to build; with a callback it also rescans a parent each time one of its children ends.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/jsonrpc/json.h"

namespace zephrin::core::jsonrpc {

/// Called for every key as it is read: `depth` 1 for the keys of the outermost object.
using KeySeen = std::function<void(std::size_t depth, const std::string& key)>;

/// Parses `text` as one JSON value, as `Json::parse` does: a repeated key keeps its first place and
/// takes the last value; text that is not one JSON value throws `Json::parse_error` with the same
/// message. Nesting is not bounded here: check it first (`json_nesting_within`).
Json build_json(std::string_view text, const KeySeen& key_seen = {});

}  // namespace zephrin::core::jsonrpc
