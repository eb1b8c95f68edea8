#include "core/output/sink_room.h"

#include <chrono>

namespace zephrin::core {
namespace {

// Short beside what a person notices once the console is read again; long beside a timer's cost.
constexpr auto kRoomCheckInterval = std::chrono::milliseconds(10);

}  // namespace

async::awaitable<void> wait_for_sink_room(const RunEventSink& sink, OutputStream stream) {
  if (sink_has_room(sink, stream)) co_return;
  namespace asio = async::asio;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!sink_has_room(sink, stream)) {
    timer.expires_after(kRoomCheckInterval);
    async::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;  // the wait itself was cancelled: read on
  }
}

}  // namespace zephrin::core
