/*
 * Sends one GET through the context's transport and sorts the answer into a body or a CratesError.
 * Paced calls first reserve a start time in `next_allowed`, which they read and write while
 * holding the pacing lock. The lock is released before the request goes out, so starts are spaced
 * but slow requests may overlap. Time is read and waited for through the context's clock, for
 * which a steady-clock version is given here.
 */
#include "registry/paced_get.h"

#include "core/async/strand.h"
#include "core/logging/log.h"
#include "registry/registry_log_targets.h"

namespace zephrin::registry {
namespace {

namespace asio = core::async::asio;
using core::async::awaitable;
using core::async::CancellationToken;

CratesError cancelled() { return CratesError::Network{"request cancelled"}; }

class SteadyPacingClock final : public PacingClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  awaitable<bool> sleep_until(TimePoint when, CancellationToken token) override {
    co_return co_await core::async::on_own_strand(wait(when, std::move(token)));
  }

 private:
  static awaitable<bool> wait(TimePoint when, CancellationToken token) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, when);
    // Races the timer against the token; the first to finish cancels the other. Index 0 is the
    // timer, so true means the time was reached and false means cancelled. A time already past
    // completes at once.
    auto first = co_await (timer.async_wait(core::async::use_awaitable) || token.cancelled());
    co_return first.index() == 0;
  }
};

}  // namespace

std::shared_ptr<PacingClock> steady_pacing_clock() { return std::make_shared<SteadyPacingClock>(); }

awaitable<std::expected<std::string, CratesError>> crates_paced_get(PacedGetContext context, std::string url,
                                                                    std::string name, Pace pace,
                                                                    CancellationToken token) {
  if (pace == Pace::Yes) {
    // The guard lives until the end of this block, which keeps the check and the update of
    // `next_allowed` together.
    auto guard = co_await context.pacing.lock.lock(token);
    if (!guard) co_return std::unexpected(cancelled());
    auto start = context.clock.now();
    const auto next = context.pacing.next_allowed;
    // A cancelled sleep returns before `next_allowed` is changed, so the slot goes to the next
    // waiter.
    if (next && *next > start) {
      // The lock stays held while sleeping, so waiters start in arrival order, spaced.
      if (!co_await context.clock.sleep_until(*next, token)) co_return std::unexpected(cancelled());
      start = *next;
    }
    // With an interval of 1000 ms and a next slot at 5000, a call at 4200 sleeps until 5000 and
    // sets 6000. Counting from the slot and not from the wake-up keeps late timers from adding up.
    // After a pause, a call at 9000 starts at once and sets 10000, so idle time saves up no burst.
    context.pacing.next_allowed = start + context.pacing.interval;
  }
  core::log::debug(kClientLogTarget, "GET " + url);
  auto reply = co_await context.transport.get(url, token);
  // A request cancelled in the transport also ends here, as a Network error with the transport's
  // message.
  if (!reply) co_return std::unexpected(CratesError(CratesError::Network{std::move(reply.error().message)}));
  const std::uint16_t status = reply->status;
  if (status >= 200 && status <= 299) co_return std::move(reply->body);
  if (status == 404 || status == 410) co_return std::unexpected(CratesError(CratesError::NotFound{std::move(name)}));
  if (status == 429) co_return std::unexpected(CratesError(CratesError::RateLimited{reply->retry_after_seconds}));
  // Takes every status not handled above, such as 304 or 500.
  co_return std::unexpected(CratesError(CratesError::Http{status, std::move(url)}));
}

}  // namespace zephrin::registry
