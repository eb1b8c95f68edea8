// Bringing a hub document into step with its crate set's server: the full text as a change when it
// is open in a live server, else an opening there, starting (or restarting) the server first.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "core/async/asio.h"
#include "lsp/errors.h"
#include "lsp/hub/hub.h"

namespace zephrin::lsp {

/// Runs under the caller's hold of the hub lock, right after the document was recorded. `changed`:
/// the document is new, its text changed, or it moved to another crate set.
core::async::awaitable<std::expected<void, LspError>> lsp_sync_document(const std::shared_ptr<LspHub>& hub,
                                                                        HubState& state, const std::string& script_name,
                                                                        bool changed);

/// The wrapper document of a hub document for a server with the given encoding.
WrapperDocument hub_wrapper_document(const HubDocument& document, bool utf16);

}  // namespace zephrin::lsp
