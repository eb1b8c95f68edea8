/*
 * Polls the window link and tells the client about changes: each round waits one period, reads the
 * state and compares it with the last one.
 */
#include "mcp/window_watcher.h"

#include <fmt/format.h>

#include "core/logging/log.h"
#include "mcp/mcp_log_targets.h"
#include "mcp/mcp_server.h"

namespace zephrin::mcp {
namespace {

namespace asio = core::async::asio;
namespace log = core::log;

}  // namespace

core::async::awaitable<void> watch_window_availability(std::shared_ptr<agent::WindowLink> window, PeerSource peer,
                                                       core::async::CancellationToken shutdown,
                                                       std::chrono::milliseconds period) {
  using namespace asio::experimental::awaitable_operators;
  auto available = [&] { return window && window->is_listening(); };
  bool last = available();
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    asio::steady_timer tick(executor, period);
    // Whichever finishes first ends the wait, so a shutdown need not sit out the period; as_tuple
    // hands over the timer's error as a value instead of throwing it.
    co_await (tick.async_wait(asio::as_tuple(asio::use_awaitable)) || shutdown.cancelled());
    if (shutdown.is_cancelled()) co_return;
    const bool now = available();
    if (now == last) continue;
    // Stored before the sending, so a change that finds no client or fails to send is not repeated
    // next round.
    last = now;
    log::info(kServerLogTarget, "Zephrin window availability changed; sending tools/list_changed",
              {log::field("window", now)});
    std::optional<Peer> client = peer();
    if (!client) continue;
    auto sent = co_await client->notify_tools_list_changed();
    if (!sent) log::warn(kServerLogTarget, fmt::format("could not send tools/list_changed: {}", sent.error().text()));
  }
}

}  // namespace zephrin::mcp
