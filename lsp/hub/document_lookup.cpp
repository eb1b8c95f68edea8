/*
 * Copies out, under one hold of the hub lock, what a request needs from a document and its server,
 * so that the fields belong together.
 */
#include "lsp/hub/document_lookup.h"

namespace zephrin::lsp {

core::async::awaitable<std::expected<DocumentSnapshot, LspError>> lsp_hub_document(LspHub& hub,
                                                                                   const std::string& script_name) {
  // Tested before the lock and the name, so a disabled analyzer is reported even for an unknown
  // script.
  if (!hub.engine->settings_snapshot().rust_analyzer) co_return std::unexpected(LspError::disabled());
  auto [guard, state] = co_await hub.lock();
  const auto document = state.documents.find(script_name);
  if (document == state.documents.end()) co_return std::unexpected(LspError::script_not_open(script_name));
  const HubDocument& found = document->second;
  if (!found.open_in || !found.wrapper) co_return std::unexpected(LspError::not_running());
  const auto server = state.servers.find(*found.open_in);
  if (server == state.servers.end()) co_return std::unexpected(LspError::not_running());
  // The shared pointers keep the client and the wrapper alive after the guard is released, even if
  // the document is closed meanwhile.
  co_return DocumentSnapshot{found.uri, found.uri_key, found.lsp_diagnostics, server->second.client, found.wrapper};
}

}  // namespace zephrin::lsp
