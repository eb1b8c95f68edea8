// Hover and completion at a line and column of a script, through the hub: one acquisition, the
// caret converted once, then up to five attempts while the server says it cancelled the request.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "lsp/errors.h"
#include "lsp/hub/answers.h"
#include "lsp/hub/hub.h"

namespace zephrin::lsp {

/// The code a tool asks about and the caret in it: `line` and `column` 1-based, the column in
/// characters (0 counts as 1).
struct CodeAtCaret {
  std::string code;
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

/// The server's answers that ask for the request again: cancelled, content modified, server
/// cancelled.
bool is_retryable(const LspError& error);

/// Runs `attempt` up to five times; after the n-th retryable failure (n from 1) it waits n times
/// `step`. Any other failure ends it at once; after five retryable ones the last is the result.
template <class T>
core::async::awaitable<std::expected<T, LspError>> retry_while_cancelled(
    std::function<core::async::awaitable<std::expected<T, LspError>>()> attempt, std::chrono::nanoseconds step) {
  std::optional<LspError> last;
  for (int n = 0; n < 5; ++n) {
    auto result = co_await attempt();
    if (result || !is_retryable(result.error())) co_return result;
    last = std::move(result.error());
    core::async::asio::steady_timer timer(co_await core::async::asio::this_coro::executor, step * (n + 1));
    (void)co_await timer.async_wait(core::async::asio::as_tuple(core::async::asio::use_awaitable));
  }
  co_return std::unexpected(std::move(*last));
}

/// The hover text at the caret; none when the server has nothing to show.
core::async::awaitable<std::expected<std::optional<std::string>, LspError>> hub_hover(
    std::shared_ptr<LspHub> hub, std::string script_name, CodeAtCaret ask, core::async::CancellationToken token);

/// The completions at the caret, at most `max_items` (50 when absent).
core::async::awaitable<std::expected<CompletionList, LspError>> hub_complete(std::shared_ptr<LspHub> hub,
                                                                             std::string script_name, CodeAtCaret ask,
                                                                             std::optional<std::uint64_t> max_items,
                                                                             core::async::CancellationToken token);

}  // namespace zephrin::lsp
