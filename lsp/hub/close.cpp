/*
 * Removes documents from their servers and stops servers that stay unused. Closing the last
 * document stamps the server with a ticket and spawns a reaper that sleeps for the idle delay. On
 * waking, the reaper takes the entry out of the hub only if that ticket still stands and no script
 * is open. Tickets come from one counter in the hub state, changed under the hub lock.
 */
#include "lsp/hub/close.h"

#include "core/async/event.h"
#include "core/logging/log.h"
#include "lsp/shutdown.h"

namespace zephrin::lsp {
namespace {

namespace asio = core::async::asio;
using core::async::awaitable;

constexpr std::string_view kTarget = "zephrin_lsp::hub";

// Holds the hub weakly while it sleeps, so a pending reaper does not keep an abandoned hub alive.
awaitable<void> idle_reaper(std::string server_key, std::chrono::nanoseconds delay, std::weak_ptr<LspHub> weak_hub,
                            std::uint64_t ticket) {
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           std::min<std::chrono::nanoseconds>(delay, std::chrono::hours(24 * 365)));
  (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  const auto hub = weak_hub.lock();
  if (!hub) co_return;
  std::vector<ServerEntry> removed;
  {
    auto [guard, state] = co_await hub->lock();
    const auto it = state.servers.find(server_key);
    // If the server was left under ticket 5, used again and left under ticket 6, the reaper of 5
    // finds 6 and does nothing, so the full delay counts from the last leaving.
    if (it != state.servers.end() && it->second.idle == ticket && it->second.open_scripts.empty()) {
      // Moved out under the lock, so that lookups no longer find the server, but stopped after the
      // lock is released because a shutdown can take time.
      removed.push_back(std::move(it->second));
      state.servers.erase(it);
    }
  }
  if (removed.empty()) co_return;
  core::log::info(kTarget, "stopping idle rust-analyzer for set " + server_key);
  co_await lsp_stop_servers(std::move(removed));
}

void ignore_close_end(std::exception_ptr) {}

}  // namespace

void lsp_close_document(const std::shared_ptr<LspHub>& hub, HubState& state, const std::string& script_name,
                        const std::string& uri, const std::string& server_key, const core::async::Executor& executor) {
  if (state.servers.empty()) {
    ++state.next_ticket;
    return;
  }
  if (const auto it = state.servers.find(server_key); it != state.servers.end()) {
    // Must precede the emptiness test below, or the last script would keep its own server from
    // becoming idle.
    it->second.open_scripts.erase(script_name);
    Json identifier = Json::object();
    identifier["uri"] = uri;
    Json params = Json::object();
    params["textDocument"] = std::move(identifier);
    (void)lsp_notify(*it->second.client->connection, "textDocument/didClose", params);
  }
  const std::uint64_t ticket = ++state.next_ticket;
  const auto it = state.servers.find(server_key);
  if (it == state.servers.end() || !it->second.open_scripts.empty()) return;
  // Set before the reaper starts, which compares this field with the ticket it was given.
  it->second.idle = ticket;
  asio::co_spawn(executor, idle_reaper(server_key, hub->options.idle_delay, hub, ticket), ignore_close_end);
}

// Shuts the servers down side by side, so the total wait is about that of the slowest one.
awaitable<void> lsp_stop_servers(std::vector<ServerEntry> entries) {
  const auto executor = co_await asio::this_coro::executor;
  std::vector<core::async::Event> stopped;
  for (auto& entry : entries) {
    // The copies in the list and in the completion handler stand for the same event. The handler
    // sets it even when the coroutine ends by an exception, so the wait below still ends.
    core::async::Event done;
    stopped.push_back(done);
    // The entry is passed as a parameter, not captured: the coroutine frame owns its parameters,
    // while the lambda object is gone after this statement.
    asio::co_spawn(
        executor,
        [](ServerEntry server) -> awaitable<void> {
          co_await lsp_shutdown_server(*server.client);
          for (const auto& task : server.tasks) task.cancel();
        }(std::move(entry)),
        [done](std::exception_ptr) { done.set(); });
  }
  for (const auto& done : stopped) co_await done.wait();
}

}  // namespace zephrin::lsp
