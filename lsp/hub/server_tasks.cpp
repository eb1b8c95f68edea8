/*
 * Runs two detached loops for a server, each waiting on its own source and on a stop token at
 * once. The worker takes notices one at a time, so each is handled to its end before the next is
 * read. Diagnostics are converted between two holds of the hub lock, and the document is looked up
 * again under the second because it may have closed or moved meanwhile. Events that go with a
 * state change are sent while the lock is held, so they leave in the order of the changes.
 */
#include "lsp/hub/server_tasks.h"

#include "core/async/strand.h"
#include "lsp/diagnostics.h"
#include "lsp/document_uri.h"

namespace zephrin::lsp {
namespace {

namespace asio = core::async::asio;
using core::async::awaitable;

/// The next notice, or none when the queue closed or `stop` fired.
awaitable<std::optional<ServerEvent>> next_notice(core::async::UnboundedQueue<ServerEvent>::Receiver& notices,
                                                  core::async::CancellationToken stop) {
  using namespace asio::experimental::awaitable_operators;
  // The first operation to finish ends the other. The stop token is tested again afterwards, so a
  // stop wins even when a notice arrived at the same moment.
  auto first = co_await (notices.pop() || stop.cancelled());
  if (first.index() != 0 || stop.is_cancelled()) co_return std::nullopt;
  co_return std::get<0>(std::move(first));
}

/// Whether the status changed (false: the channel closed or `stop` fired).
awaitable<bool> next_status(core::async::Watch<ServerState>::Receiver& status, core::async::CancellationToken stop) {
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (status.changed() || stop.cancelled());
  co_return first.index() == 0 && std::get<0>(first) && !stop.is_cancelled();
}

/// The document open in this server under the published URI's key, with its name.
std::pair<const std::string, HubDocument>* find_document(HubState& state, const std::string& key,
                                                         const std::string& server_key) {
  // Both the key and the server must match: a late publication from a server the script has left
  // finds nothing.
  for (auto& entry : state.documents)
    if (entry.second.uri_key == key && entry.second.open_in == server_key) return &entry;
  return nullptr;
}

awaitable<void> handle_diagnostics(LspHub& hub, const std::string& server_key, PublishDiagnostics published) {
  const std::string key = parse_document_uri(published.uri);
  std::string script;
  std::shared_ptr<const WrapperDocument> wrapper;
  std::string uri_key;
  {
    auto [guard, state] = co_await hub.lock();
    auto* found = find_document(state, key, server_key);
    // Without a wrapper document the server's positions cannot be mapped to the script, so the
    // publication is dropped.
    if (!found || !found->second.wrapper) co_return;
    script = found->first;
    // These copies outlive the lock. Holding the wrapper keeps its text alive even if an edit
    // gives the document another one during the conversion.
    wrapper = found->second.wrapper;
    uri_key = found->second.uri_key;
  }
  // Converting may read files the server names, so it runs on the blocking pool without the lock.
  auto diagnostics = co_await to_script_diagnostics(published.diagnostics, wrapper, uri_key);
  auto lsp_diagnostics = script_lsp_diagnostics(published.diagnostics, *wrapper);

  auto [guard, state] = co_await hub.lock();
  const auto it = state.documents.find(script);
  // Names and keys are compared afresh because a pointer from the first hold may no longer be
  // valid. A result for a document that closed or changed server is discarded.
  if (it == state.documents.end() || it->second.uri_key != key || it->second.open_in != server_key) co_return;
  // The document gets a copy because the event below takes the original.
  it->second.diagnostics = diagnostics;
  it->second.lsp_diagnostics = std::move(lsp_diagnostics);
  (void)hub.events.send(HubEvent{HubEvent::Diagnostics{script, published.version, std::move(diagnostics)}});
}

awaitable<void> handle_refresh(LspHub& hub, const std::string& server_key) {
  auto [guard, state] = co_await hub.lock();
  std::vector<std::string> scripts;
  // For a server that is no longer recorded the event still goes out, with an empty list of
  // scripts.
  if (const auto it = state.servers.find(server_key); it != state.servers.end())
    scripts.assign(it->second.open_scripts.begin(), it->second.open_scripts.end());
  (void)hub.events.send(HubEvent{HubEvent::Refresh{std::move(scripts)}});
}

awaitable<void> hub_worker(std::string server_key, core::async::UnboundedQueue<ServerEvent>::Receiver notices,
                           std::weak_ptr<LspHub> weak_hub, core::async::CancellationToken stop) {
  for (;;) {
    // The wait races two operations, which on an executor with several threads must share a
    // strand.
    auto notice = co_await core::async::on_own_strand(next_notice(notices, stop));
    if (!notice) co_return;
    // The hub is held only while one notice is handled and let go before the next wait, so an idle
    // worker does not delay its destruction.
    const auto hub = weak_hub.lock();
    if (!hub) co_return;
    if (auto* published = std::get_if<PublishDiagnostics>(&*notice))
      co_await handle_diagnostics(*hub, server_key, std::move(*published));
    else co_await handle_refresh(*hub, server_key);
  }
}

awaitable<void> hub_watch(std::string server_key, core::async::Watch<ServerState>::Receiver status,
                          HubEvents::Sender events, core::async::CancellationToken stop) {
  for (;;) {
    // The current status is sent before the first wait, so a server that was already ready when
    // the watch began is announced too.
    ServerState current = status.borrow_and_update();
    // Worked out before the status is moved into the event. The final status is therefore still
    // sent, and the loop ends right after it.
    const bool final = current.kind == ServerState::Kind::Stopped || current.kind == ServerState::Kind::Failed;
    (void)events.send(HubEvent{HubEvent::Status{server_key, std::move(current)}});
    if (final) co_return;
    if (!co_await core::async::on_own_strand(next_status(status, stop))) co_return;
  }
}

// Completion handler of both tasks: an exception ends the task that threw it and goes no further.
void ignore_end(std::exception_ptr) {}

}  // namespace

std::vector<LspDiagnostic> script_lsp_diagnostics(const std::vector<Json>& published, const WrapperDocument& wrapper) {
  std::vector<LspDiagnostic> kept;
  for (const auto& value : published) {
    // One malformed entry, such as a value without a range, is skipped and the rest of the
    // publication is kept.
    if (!value.is_object()) continue;
    const auto range_it = value.find("range");
    if (range_it == value.end()) continue;
    auto range = Range::from_json(*range_it);
    if (!range) continue;
    // No mapped range means the diagnostic lies outside the script's own part of main.rs.
    auto mapped = to_script_range(wrapper, *range);
    if (!mapped) continue;
    kept.push_back(LspDiagnostic{*mapped, value});
  }
  return kept;
}

core::async::CancellationToken spawn_hub_worker(const core::async::Executor& executor, std::string server_key,
                                                core::async::UnboundedQueue<ServerEvent>::Receiver notices,
                                                const std::shared_ptr<LspHub>& hub) {
  core::async::CancellationToken stop;
  // The task gets a copy of the token that is returned, so the caller's cancel reaches it.
  asio::co_spawn(executor, hub_worker(std::move(server_key), std::move(notices), hub, stop), ignore_end);
  return stop;
}

core::async::CancellationToken spawn_hub_watch(const core::async::Executor& executor, std::string server_key,
                                               core::async::Watch<ServerState>::Receiver status,
                                               HubEvents::Sender events) {
  core::async::CancellationToken stop;
  asio::co_spawn(executor, hub_watch(std::move(server_key), std::move(status), std::move(events), stop), ignore_end);
  return stop;
}

}  // namespace zephrin::lsp
