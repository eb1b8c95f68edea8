/*
 * Checks the GET helper that spaces out paced requests, maps each reply to a body or an error, and
 * stops waiting on cancellation. Requests pass through a fake transport that records each URL and
 * its send time, against a virtual clock that tests move by hand, so waits are exact and take no
 * real time. The pacing state is shared by the calls within a test, which is what makes a later
 * request wait for an earlier one. The last test runs the real steady clock instead.
 */
#include "registry/paced_get.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/async/event.h"
#include "core/async/runtime.h"
#include "tests/registry/fakes.h"

namespace zephrin::registry {
namespace {

using namespace testing_fakes;
namespace asio = core::async::asio;
using core::async::awaitable;
using core::async::CancellationToken;
using Body = std::expected<std::string, CratesError>;

class PacedGet : public testing::Test {
 protected:
  // Members are built in declaration order, and `transport_` needs this clock.
  VirtualClock clock_;
  // A URL ending in `/fail` fails without any HTTP status; other URLs answer 200 with the URL
  // itself as the body.
  FakeTransport transport_{clock_, [](const std::string& url) -> core::Result<TransportReply> {
                             if (url.ends_with("/fail")) return core::fail("Couldn't connect to server");
                             return reply(200, url);
                           }};
  PacingState pacing_{1s};
  core::async::Runtime runtime_{4};

  awaitable<Body> get(std::string url, bool pace, CancellationToken token = {}) {
    return crates_paced_get({transport_, pacing_, clock_}, std::move(url), "name", pace ? Pace::Yes : Pace::No,
                            std::move(token));
  }
  Body run(std::string url, bool pace) { return runtime_.block_on(get(std::move(url), pace)); }
};

TEST_F(PacedGet, SpacesPacedStartsByTheIntervalAndLeavesUnpacedOnesAlone) {
  EXPECT_TRUE(run("https://api/first", true));
  clock_.advance(300ms);
  EXPECT_TRUE(run("https://index/unpaced", false));  // between two paced ones, it changes nothing
  EXPECT_TRUE(run("https://api/second", true));      // 0.3 s after the first start: waits 0.7 s
  // The second request started at 1.0 s, so the next may start at 2.0 s; the clock now reads 6.0
  // s.
  clock_.advance(5s);
  EXPECT_TRUE(run("https://api/third", true));  // 5 s later: no wait
  const auto sent = transport_.sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].at, 0ms);
  EXPECT_EQ(sent[1].at, 300ms);
  EXPECT_EQ(sent[2].at, 1000ms);
  EXPECT_EQ(sent[3].at, 6000ms);
  // One entry means the other three requests did not sleep at all, not even for zero time.
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::nanoseconds>{700ms});
}

TEST_F(PacedGet, ABurstIsSpreadInArrivalOrder) {
  // One thread: the three start in the order they were spawned, and each sleep lets the others queue.
  core::async::Runtime one_thread(1);
  std::vector<Body> results(3);
  one_thread.block_on([&]() -> awaitable<void> {
    // The spawned coroutines must share this executor to stay on the single thread.
    auto ex = co_await asio::this_coro::executor;
    core::async::Event done[3];
    for (int i = 0; i < 3; ++i) {
      asio::co_spawn(
          ex,
          [&, i]() -> awaitable<void> {
            results[i] = co_await get("https://api/" + std::to_string(i), true);
            done[i].set();
          },
          asio::detached);
    }
    // The detached coroutines write to `done` and `results` by reference, so this frame must
    // outlive them.
    for (auto& d : done) co_await d.wait();
  }());
  const auto sent = transport_.sent();
  ASSERT_EQ(sent.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].url, "https://api/" + std::to_string(i));
    EXPECT_EQ(sent[i].at, std::chrono::seconds(i));
    EXPECT_TRUE(results[i]);
  }
}

// The body is returned for 200 to 299. A retry delay shows up in the 429 error but is ignored for
// 503.
TEST_F(PacedGet, MapsEveryStatusToTheBodyOrAnError) {
  struct Case {
    std::uint16_t status;
    std::optional<std::uint64_t> retry_after;
    std::string outcome;  // the body, or the error text
  };
  const Case cases[] = {
      {200, std::nullopt, "body"},
      {299, std::nullopt, "body"},
      {199, std::nullopt, "crates.io answered HTTP 199 for https://api/x"},
      {300, std::nullopt, "crates.io answered HTTP 300 for https://api/x"},
      {404, std::nullopt, "crate `name` was not found on crates.io"},
      {410, std::nullopt, "crate `name` was not found on crates.io"},
      {429, std::nullopt, "crates.io is rate limiting this client (retry after None)"},
      {429, 30, "crates.io is rate limiting this client (retry after Some(30s))"},
      {503, 30, "crates.io answered HTTP 503 for https://api/x"},
  };
  for (const auto& c : cases) {
    FakeTransport transport(clock_, [&](const std::string&) { return reply(c.status, "body", c.retry_after); });
    // Unpaced, so the cases neither wait nor disturb the pacing state.
    auto r = runtime_.block_on(crates_paced_get({transport, pacing_, clock_}, "https://api/x", "name", Pace::No, {}));
    EXPECT_EQ(r ? *r : r.error().text(), c.outcome) << c.status;
  }
  auto failed = run("https://api/fail", false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "network error: Couldn't connect to server");
}

// The clock has not moved, so the second request would have to wait a full second. With its token
// already cancelled it sends nothing, and the next start stays at 1 s instead of moving to 2 s.
TEST_F(PacedGet, ACancelledWaitLeavesThePacingAsItWas) {
  EXPECT_TRUE(run("https://api/first", true));
  CancellationToken token;
  token.cancel();
  auto r = runtime_.block_on(get("https://api/second", true, token));
  EXPECT_FALSE(r);
  EXPECT_EQ(transport_.sent().size(), 1u);
  EXPECT_EQ(pacing_.next_allowed, PacingClock::TimePoint{} + 1s);
}

}  // namespace
}  // namespace zephrin::registry

namespace zephrin::registry {
namespace {

TEST(SteadyPacingClock, SleepsUntilTheInstantOrTheCancellation) {
  using namespace std::chrono_literals;
  core::async::Runtime runtime(2);
  auto clock = steady_pacing_clock();
  const auto start = clock->now();
  EXPECT_TRUE(runtime.block_on(clock->sleep_until(start + 30ms, {})));
  EXPECT_GE(clock->now() - start, 30ms);

  CancellationToken token;
  // The copied token cancels the same wait as the original.
  std::thread canceller([token] {
    std::this_thread::sleep_for(30ms);
    token.cancel();
  });
  // A non-fatal check, so that `join` below is still reached; destroying a joinable thread would
  // terminate the process.
  EXPECT_FALSE(runtime.block_on(clock->sleep_until(clock->now() + 60s, token)));
  canceller.join();
  // Far below the 60 s asked for, yet loose enough for a slow machine.
  EXPECT_LT(clock->now() - start, 30s);
}

}  // namespace
}  // namespace zephrin::registry
