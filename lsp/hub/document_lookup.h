// What one hover or completion attempt takes from the hub: the document's identity, its server and
// the wrapper its position is mapped with, so the request goes on without the lock.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/async/asio.h"
#include "lsp/errors.h"
#include "lsp/hub/hub.h"
#include "lsp/lsp_client.h"

namespace zephrin::lsp {

struct DocumentSnapshot {
  std::string uri;
  std::string uri_key;
  std::vector<LspDiagnostic> lsp_diagnostics;
  std::shared_ptr<LspClient> client;
  std::shared_ptr<const WrapperDocument> wrapper;
};

/// Disabled when the settings switch rust-analyzer off (even for an open document), ScriptNotOpen
/// for a name the hub never saw, NotRunning when the document is in no server.
core::async::awaitable<std::expected<DocumentSnapshot, LspError>> lsp_hub_document(LspHub& hub,
                                                                                   const std::string& script_name);

}  // namespace zephrin::lsp
