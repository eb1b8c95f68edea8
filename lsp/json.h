// The JSON value the client reads and writes: nlohmann's ordered flavour, so members keep the order in
// which they were written or received.
#pragma once

#include <nlohmann/json.hpp>

namespace zephrin::lsp {

using Json = nlohmann::ordered_json;

}  // namespace zephrin::lsp
