/*
 * Stops a server in steps, from a polite request to the kill switch, with each wait bounded by the
 * grace period. A shared flag picks the one caller that acts, and the exited watch tells callers
 * when the process is gone. Waiting is a race between that watch and a timer.
 */
#include "lsp/shutdown.h"

#include "core/async/strand.h"
#include "core/logging/log.h"
#include "lsp/lsp_log_targets.h"

namespace zephrin::lsp {
namespace {

namespace asio = core::async::asio;
using core::async::awaitable;

awaitable<bool> exited_within(core::async::Watch<bool>::Receiver exited, std::chrono::nanoseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           std::min<std::chrono::nanoseconds>(limit, std::chrono::hours(24)));
  // Whichever side finishes first cancels the other; index 0 means the watch saw the end, index 1
  // that time ran out.
  auto first = co_await (exited.wait_until([](bool ended) { return ended; }) ||
                         timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  co_return first.index() == 0;
}

}  // namespace

awaitable<bool> lsp_wait_exited(const LspClient& client, std::chrono::nanoseconds limit) {
  // A receiver of its own, so concurrent waits do not disturb each other.
  co_return co_await core::async::on_own_strand(exited_within(client.exited, limit));
}

awaitable<void> lsp_shutdown_server(const LspClient& client) {
  const bool already = client.stopping->exchange(true);
  if (already || client.exited.borrow()) {
    (void)co_await lsp_wait_exited(client, client.stop_grace);
    co_return;
  }
  // The result of "shutdown" is ignored, so "exit" follows even a failed or late answer; a closed
  // connection skips both.
  if (!client.connection->closed.load()) {
    (void)co_await lsp_request(client.connection, "shutdown", std::nullopt, client.stop_grace,
                               core::async::CancellationToken());
    (void)write_lsp_frame(*client.connection, R"({"jsonrpc":"2.0","method":"exit"})");
  }
  if (co_await lsp_wait_exited(client, client.stop_grace)) co_return;
  core::log::warn(kClientLogTarget,
                  "rust-analyzer did not exit within " + short_duration(client.stop_grace) + "; killing it");
  client.kill_switch.cancel();
  (void)co_await lsp_wait_exited(client, client.stop_grace);
}

}  // namespace zephrin::lsp
