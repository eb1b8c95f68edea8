// The JSON value of the agent layer: objects keep their keys in insertion order, so records are
// written in field order and schemas in the order their rules give.
#pragma once

#include <nlohmann/json.hpp>

namespace zephrin::agent {

using Json = nlohmann::ordered_json;

}  // namespace zephrin::agent
