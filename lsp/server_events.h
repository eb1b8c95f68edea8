// What a client's handler passes on to the hub, in arrival order.
#pragma once

#include <variant>

#include "lsp/protocol_records.h"

namespace zephrin::lsp {

struct RefreshRequested {};

/// Published diagnostics, or the server asking the client to refresh what it shows.
using ServerEvent = std::variant<PublishDiagnostics, RefreshRequested>;

}  // namespace zephrin::lsp
