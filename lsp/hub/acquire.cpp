/*
 * Brings a script into its server and then waits for that server to become usable. The wait looks
 * up the server under the hub lock, subscribes to its state, drops the lock, and races the state
 * against the token and a timer. Opening has to come first, because the lookup goes through the
 * document's open_in.
 */
#include "lsp/hub/acquire.h"

#include "core/async/strand.h"
#include "lsp/hub/open_script.h"

namespace zephrin::lsp {
namespace {

namespace asio = core::async::asio;
using core::async::awaitable;
using Outcome = std::expected<void, LspError>;

// Looks at the current state before it waits, so a server that is already Ready, Stopped or Failed
// gives an answer at once.
awaitable<Outcome> until_ready(core::async::Watch<ServerState>::Receiver status) {
  for (;;) {
    const ServerState current = status.borrow_and_update();
    switch (current.kind) {
      case ServerState::Kind::Ready: co_return Outcome{};
      case ServerState::Kind::Stopped:
      case ServerState::Kind::Failed: co_return std::unexpected(LspError::not_running());
      case ServerState::Kind::Starting:
      case ServerState::Kind::Loading: break;
    }
    // A false result means no further state can be awaited, which is treated like a stopped
    // server.
    if (!co_await status.changed()) co_return std::unexpected(LspError::not_running());
  }
}

awaitable<Outcome> ready_or_end(core::async::Watch<ServerState>::Receiver status, core::async::CancellationToken token,
                                std::chrono::nanoseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  // The cap of one year keeps the timer's expiry, the present time plus the limit, from
  // overflowing for a huge limit. The timeout error still reports the limit as given.
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           std::min<std::chrono::nanoseconds>(limit, std::chrono::hours(24 * 365)));
  // The first branch to finish ends the others. until_ready returns its failures as values, so a
  // failed server also wins the race and is reported at index 0 without waiting for the timer.
  auto first = co_await (until_ready(std::move(status)) || token.cancelled() ||
                         timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  switch (first.index()) {
    case 0: co_return std::get<0>(std::move(first));
    case 1: co_return std::unexpected(LspError::cancelled());
    default: co_return std::unexpected(LspError::timeout(limit));
  }
}

}  // namespace

awaitable<Outcome> lsp_hub_wait_ready(LspHub& hub, const std::string& script_name, core::async::CancellationToken token,
                                      std::chrono::nanoseconds limit) {
  // Declared outside the block so that it outlives the guard. Waiting with the lock held would
  // block other users of the hub for up to the whole limit.
  core::async::Watch<ServerState>::Receiver status;
  {
    auto [guard, state] = co_await hub.lock();
    const auto document = state.documents.find(script_name);
    if (document == state.documents.end() || !document->second.open_in)
      co_return std::unexpected(LspError::not_running());
    const auto server = state.servers.find(*document->second.open_in);
    if (server == state.servers.end()) co_return std::unexpected(LspError::not_running());
    status = server->second.client->handler->subscribe_state();
  }
  co_return co_await core::async::on_own_strand(ready_or_end(std::move(status), std::move(token), limit));
}

// Holds the hub and the name by value, since lsp_hub_wait_ready borrows both by reference across
// its suspensions.
awaitable<Outcome> lsp_hub_acquire(std::shared_ptr<LspHub> hub, std::string script_name, std::string code,
                                   core::async::CancellationToken token) {
  if (auto opened = co_await lsp_hub_open_script(hub, script_name, std::move(code)); !opened) co_return opened;
  co_return co_await lsp_hub_wait_ready(*hub, script_name, std::move(token), hub->options.ready_timeout);
}

}  // namespace zephrin::lsp
