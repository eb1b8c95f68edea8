/*
 * Opens a script in two stages: file work without the hub lock, then an update of the hub's state
 * under it. lsp_hub_open_script compares the prepared result with the recorded document to decide
 * whether the server needs a new text, and passes that answer to lsp_sync_document. The lock taken
 * for the comparison stays held until the synchronisation returns, so no other lock holder comes
 * between recording a text and sending it.
 */
#include "lsp/hub/open_script.h"

#include "core/async/runtime.h"
#include "core/crate_sets/bin_names.h"
#include "core/engine/script_setup.h"
#include "lsp/document_uri.h"
#include "lsp/hub/close.h"
#include "lsp/hub/sync.h"

namespace zephrin::lsp {
namespace {

/// A core failure as one text, naming the file it concerns.
std::string failure_text(const core::Error& error) {
  return error.path.empty() ? error.text() : error.context(error.path).text();
}

}  // namespace

core::Result<PreparedScript> prepare_lsp_workspace_blocking(core::Engine& engine, const std::string& script_name,
                                                            const std::string& text) {
  const auto folder = engine.script_folder(script_name);
  auto wrapped = core::wrap_script(text, folder);
  if (!wrapped) return core::fail(wrapped.error().text());
  auto set = core::prepare_crate_set(engine, engine.settings_snapshot(), folder, wrapped->header);
  if (!set) return std::unexpected(std::move(set.error()));
  // The bin source goes into the package of the set prepared above, so the set has to exist first.
  // The wrapped script is moved out only at the end because both steps read from it.
  auto bin = core::write_script_bin(engine, script_name, *set, wrapped->main_rs);
  if (!bin) return std::unexpected(std::move(bin.error()));
  PreparedScript prepared;
  prepared.spec = ServerSpec{set->folder, set->name};
  prepared.bin_path = core::crate_set_bin_path(set->folder, *bin);
  prepared.wrapped = std::move(*wrapped);
  return prepared;
}

std::uint32_t leading_header_lines(const std::vector<std::uint32_t>& header_lines) {
  std::uint32_t count = 0;
  while (count < header_lines.size() && header_lines[count] == count + 1) ++count;
  return count;
}

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
core::async::awaitable<std::expected<void, LspError>> lsp_hub_open_script(std::shared_ptr<LspHub> hub,
                                                                          std::string script_name, std::string text) {
  core::Result<PreparedScript> prepared = core::fail("");
  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  auto job = [engine = hub->engine, script_name, text = std::move(text)] {
    return prepare_lsp_workspace_blocking(*engine, script_name, text);
  };
  try {
    prepared = co_await core::async::run_blocking(std::move(job));
  } catch (const std::exception& e) {
    // An exception from the job becomes an ordinary error here, so callers have one kind of
    // failure to handle.
    co_return std::unexpected(LspError::other(e.what()));
  }
  if (!prepared) co_return std::unexpected(LspError::other(failure_text(prepared.error())));

  auto new_text = std::make_shared<const std::string>(std::move(prepared->wrapped.main_rs));
  const std::uint32_t header_lines = leading_header_lines(prepared->wrapped.header.header_lines);
  std::string uri = path_to_file_uri(prepared->bin_path);
  // The key comes from the same function that handle_diagnostics applies to published URIs, which
  // is what lets the two be compared.
  std::string uri_key = parse_document_uri(uri);
  const std::uint32_t line_count = prepared->wrapped.line_count;

  const auto executor = co_await core::async::asio::this_coro::executor;
  auto [guard, state] = co_await hub->lock();
  bool changed = true;
  if (auto it = state.documents.find(script_name); it != state.documents.end()) {
    HubDocument& document = it->second;
    const bool moved = document.server_spec.key != prepared->spec.key;
    if (moved) {
      // The old server is told to close the document while document.uri still holds the URI it was
      // opened under; the assignments below replace it. Clearing open_in first also makes
      // lsp_sync_document open the document anew.
      if (auto old_key = std::exchange(document.open_in, std::nullopt)) {
        document.wrapper.reset();
        lsp_close_document(hub, state, script_name, document.uri, *old_key, executor);
      }
      document.lsp_diagnostics.clear();
      document.diagnostics.clear();
      // A move counts as a new version even when the text is the same: version 3 becomes 4.
      document.version = next_version(document.version);
    } else if (*document.text != *new_text) {
      document.version = next_version(document.version);
    } else {
      // The version stays, but the synchronisation below still runs, since the server may have
      // gone since the last call.
      changed = false;
    }
    document.uri_key = std::move(uri_key);
    document.uri = std::move(uri);
    document.server_spec = std::move(prepared->spec);
    document.line_count = line_count;
    document.header_lines = header_lines;
    document.leading_attributes = prepared->wrapped.leading_attributes;
    // Only the pointer is replaced. A wrapper document made earlier keeps the old text for whoever
    // still holds it.
    document.text = std::move(new_text);
  } else {
    HubDocument document;
    document.server_spec = std::move(prepared->spec);
    document.uri = std::move(uri);
    document.uri_key = std::move(uri_key);
    document.text = std::move(new_text);
    document.line_count = line_count;
    document.header_lines = header_lines;
    document.leading_attributes = prepared->wrapped.leading_attributes;
    state.documents.emplace(script_name, std::move(document));
  }
  co_return co_await lsp_sync_document(hub, state, script_name, changed);
}
#pragma GCC diagnostic pop

}  // namespace zephrin::lsp
