/*
 * Decides what a server must be told about a document and sends it. lsp_sync_document sends a
 * change, or nothing, when the document is open in a live server; otherwise it clears the
 * document's link and goes through open_document. That replaces a server whose connection is gone,
 * starts one when the set has none, and opens the requested script together with those the dead
 * server had open. The state reference stays valid across the suspensions because the caller holds
 * the hub lock throughout, including while a server starts.
 */
#include "lsp/hub/sync.h"

#include "core/toolchain/toolchain.h"
#include "lsp/hub/server_tasks.h"
#include "lsp/start_server.h"

namespace zephrin::lsp {
namespace {

namespace asio = core::async::asio;

Json did_open_params(const HubDocument& document) {
  Json item = Json::object();
  item["uri"] = document.uri;
  item["languageId"] = "rust";
  item["version"] = document.version;
  item["text"] = *document.text;
  Json params = Json::object();
  params["textDocument"] = std::move(item);
  return params;
}

Json did_change_params(const HubDocument& document) {
  Json identifier = Json::object();
  identifier["uri"] = document.uri;
  identifier["version"] = document.version;
  Json change = Json::object();
  // A change without a range replaces the whole text, so no edit positions have to be worked out
  // in the server's encoding.
  change["text"] = *document.text;
  Json params = Json::object();
  params["textDocument"] = std::move(identifier);
  params["contentChanges"] = Json::array({std::move(change)});
  return params;
}

// The document's own open_in is not proof enough: it may name a server that was erased or whose
// connection has closed. The server's list must contain the script as well.
bool open_in_live_server(const HubState& state, const std::string& script_name, const HubDocument& document) {
  if (!document.open_in) return false;
  const auto server = state.servers.find(*document.open_in);
  return server != state.servers.end() && server->second.open_scripts.contains(script_name) &&
         !read_connection_flag(*server->second.client);
}

/// Starts the set's server with its two companion tasks and records it under `spec.key`.
core::async::awaitable<std::expected<void, LspError>> start_server(const std::shared_ptr<LspHub>& hub, HubState& state,
                                                                   const ServerSpec& spec, bool clippy) {
  StartOptions options;
  options.toolchain = core::resolve_toolchain(hub->engine->settings_snapshot());
  options.root = spec.folder;
  options.target_dir = hub->engine->home() / "ra-target" / spec.key;
  options.clippy = clippy;
  options.initialize_timeout = hub->options.initialize_timeout;
  options.stop_grace = hub->options.stop_grace;
  // Copied first, because the options are moved into the start.
  const auto target_dir = options.target_dir;
  auto started = co_await lsp_start_server(std::move(options));
  // Nothing has been recorded at this point, so the next synchronisation finds no server and tries
  // again.
  if (!started) co_return std::unexpected(std::move(started.error()));

  const auto executor = co_await asio::this_coro::executor;
  ServerEntry entry;
  entry.target_dir = target_dir;
  entry.clippy = clippy;
  // The worker comes first and the watch second, the order ServerEntry gives for its tasks. Both
  // take what they need from `started` before its client is moved into the entry.
  entry.tasks.push_back(spawn_hub_worker(executor, spec.key, std::move(started->events), hub));
  entry.tasks.push_back(spawn_hub_watch(executor, spec.key, started->client->handler->subscribe_state(), hub->events));
  entry.client = std::move(started->client);
  state.servers.insert_or_assign(spec.key, std::move(entry));
  co_return std::expected<void, LspError>{};
}

core::async::awaitable<std::expected<void, LspError>> open_document(const std::shared_ptr<LspHub>& hub, HubState& state,
                                                                    const std::string& script_name) {
  const core::Settings settings = hub->engine->settings_snapshot();
  // With rust-analyzer switched off this is a success: the document stays recorded but is open in
  // no server.
  if (!settings.rust_analyzer) co_return std::expected<void, LspError>{};
  const auto it = state.documents.find(script_name);
  if (it == state.documents.end()) co_return std::unexpected(LspError::script_not_open(script_name));
  const ServerSpec spec = it->second.server_spec;

  std::vector<std::string> reopen;
  if (auto server = state.servers.find(spec.key);
      server != state.servers.end() && read_connection_flag(*server->second.client)) {
    // Moved out before the erase, since its script names, tasks and client are still needed below.
    ServerEntry dead = std::move(server->second);
    state.servers.erase(server);
    // The requested script is left out here because it is put at the front of the list later;
    // otherwise it would be opened twice.
    for (const auto& name : dead.open_scripts)
      if (name != script_name) reopen.push_back(name);
    for (const auto& task : dead.tasks) task.cancel();
    // Gone may mean only its connection closed: make sure the process ends with the entry.
    dead.client->stopping->store(true);
    dead.client->kill_switch.cancel();
  }
  // True both when the set never had a server and when the dead one was just removed.
  if (!state.servers.contains(spec.key)) {
    auto started = co_await start_server(hub, state, spec, settings.clippy_on_save);
    if (!started) co_return started;
  }

  ServerEntry& entry = state.servers.at(spec.key);
  // The server is in use again, so the ticket from its idle time no longer applies.
  entry.idle.reset();
  const bool utf16 = entry.client->utf16;
  // The requested script goes first. If the dead server had a, b and c open and b is asked for, b
  // is opened before a and c.
  reopen.insert(reopen.begin(), script_name);
  for (const auto& name : reopen) {
    const auto found = state.documents.find(name);
    if (found == state.documents.end()) continue;
    HubDocument& document = found->second;
    // The requested script already got its version from lsp_hub_open_script. The others move on by
    // one, say from 4 to 5, as they are opened in a new server.
    if (name != script_name) document.version = next_version(document.version);
    document.open_in = spec.key;
    // Built anew for each opening because the replacement server may have agreed on another
    // position encoding.
    document.wrapper = std::make_shared<const WrapperDocument>(hub_wrapper_document(document, utf16));
    entry.open_scripts.insert(name);
    if (auto sent = lsp_notify(*entry.client->connection, "textDocument/didOpen", did_open_params(document)); !sent)
      co_return std::unexpected(std::move(sent.error()));
  }
  co_return std::expected<void, LspError>{};
}

}  // namespace

WrapperDocument hub_wrapper_document(const HubDocument& document, bool utf16) {
  return make_wrapper_document(
      WrapperSource{document.text, document.line_count, document.header_lines, false, document.leading_attributes},
      utf16);
}

core::async::awaitable<std::expected<void, LspError>> lsp_sync_document(const std::shared_ptr<LspHub>& hub,
                                                                        HubState& state, const std::string& script_name,
                                                                        bool changed) {
  const auto it = state.documents.find(script_name);
  if (it == state.documents.end()) co_return std::unexpected(LspError::script_not_open(script_name));
  HubDocument& document = it->second;
  if (open_in_live_server(state, script_name, document)) {
    // Same text, live server and a wrapper at hand: there is nothing to send.
    if (!changed && document.wrapper) co_return std::expected<void, LspError>{};
    const auto& client = *state.servers.at(*document.open_in).client;
    // The wrapper is replaced before the change is sent, so positions are mapped against the text
    // the server is about to get. If only the wrapper was missing, the next line stops without a
    // message.
    document.wrapper = std::make_shared<const WrapperDocument>(hub_wrapper_document(document, client.utf16));
    if (!changed) co_return std::expected<void, LspError>{};
    co_return lsp_notify(*client.connection, "textDocument/didChange", did_change_params(document));
  }
  // Cleared before the opening, so a document that cannot be opened, or need not be, does not look
  // open in its former server.
  document.open_in.reset();
  document.wrapper.reset();
  co_return co_await open_document(hub, state, script_name);
}

}  // namespace zephrin::lsp
