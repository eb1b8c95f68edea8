// Parsing JSON that a peer sent: nested at most a given depth (deeper input is refused before the
// parser, which recurses, sees it), with the parser's error text on failure.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/jsonrpc/json.h"

namespace zephrin::lsp {

using core::jsonrpc::Json;

/// One JSON value, white space allowed around it.
std::expected<Json, std::string> parse_peer_json(std::string_view text, std::size_t max_depth);

}  // namespace zephrin::lsp
