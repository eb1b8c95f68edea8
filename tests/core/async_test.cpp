#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/async/async_mutex.h"
#include "core/async/cancellation.h"
#include "core/async/event.h"
#include "core/async/once.h"
#include "core/async/runtime.h"
#include "core/async/strand.h"
#include "tests/support/rendezvous.h"

namespace zephrin::core::async {
namespace {

using namespace std::chrono_literals;

awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(use_awaitable);
}

TEST(CancellationToken, ParentReachesChildrenButNeverTheReverse) {
  CancellationToken root;
  auto a = root.child();
  auto a1 = a.child();
  auto b = root.child();
  a1.cancel();
  EXPECT_TRUE(a1.is_cancelled());
  EXPECT_FALSE(a.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());
  root.cancel();
  EXPECT_TRUE(a.is_cancelled());
  EXPECT_TRUE(b.is_cancelled());
  // A child made after its parent was cancelled is born cancelled.
  EXPECT_TRUE(root.child().is_cancelled());
}

TEST(CancellationToken, CallbacksRunOnceAndUnregisterOnDrop) {
  CancellationToken t;
  int ran = 0, dropped = 0;
  auto keep = t.on_cancel([&] { ++ran; });
  {
    auto gone = t.on_cancel([&] { ++dropped; });
  }
  t.cancel();
  t.cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(dropped, 0);
  int late = 0;
  auto r = t.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(CancellationToken, CanBeAwaitedAndLosesARaceQuietly) {
  using namespace asio::experimental::awaitable_operators;
  Runtime rt(2);
  CancellationToken t;
  // On a strand, as every use of the awaitable operators must be on the multi-thread runtime.
  auto value = rt.block_on(on_own_strand([&]() -> awaitable<int> {
    // The token never fires: the timer wins and the token wait must end when `||` cancels it.
    auto r = co_await (t.cancelled() || sleep_for(10ms));
    EXPECT_EQ(r.index(), 1u);
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [&]() -> awaitable<void> {
          co_await sleep_for(10ms);
          auto unrelated = t.child();
          t.cancel();
        },
        asio::detached);
    co_await t.cancelled();
    co_return 7;
  }()));
  EXPECT_EQ(value, 7);
}

TEST(AsyncMutex, GrantsInArrivalOrderAndCancelledWaitersLeaveTheQueue) {
  Runtime rt(4);
  AsyncMutex m;
  std::vector<int> order;
  std::mutex order_mutex;
  auto first = m.try_lock();
  ASSERT_TRUE(first);
  ASSERT_FALSE(m.try_lock());
  CancellationToken never;
  CancellationToken quitter;
  std::atomic<int> finished{0};
  std::atomic<bool> quitter_got_lock{true};
  auto waiter = [&](int id) -> awaitable<void> {
    auto g = co_await m.lock(never);
    EXPECT_TRUE(g);
    {
      std::lock_guard l(order_mutex);
      order.push_back(id);
    }
    co_await sleep_for(1ms);
    ++finished;
  };
  for (int i = 0; i < 5; ++i) {
    asio::co_spawn(rt.executor(), waiter(i), asio::detached);
    if (i == 2) {
      asio::co_spawn(
          rt.executor(),
          [&]() -> awaitable<void> {
            auto g = co_await m.lock(quitter);
            quitter_got_lock = g.has_value();
            ++finished;
          },
          asio::detached);
    }
    // Each waiter is in the queue before the next one asks.
    const std::size_t queued = static_cast<std::size_t>(i) + 1 + (i >= 2 ? 1 : 0);
    for (int spin = 0; spin < 4000 && m.waiting() < queued; ++spin) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(m.waiting(), queued);
  }
  quitter.cancel();
  for (int spin = 0; spin < 4000 && m.waiting() > 5; ++spin) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(m.waiting(), 5u);  // the quitter left the queue
  first.reset();
  for (int i = 0; i < 400 && finished < 6; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(finished.load(), 6);
  EXPECT_FALSE(quitter_got_lock.load());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(m.try_lock());
}

TEST(AsyncMutex, AlreadyCancelledTokenNeverTakesTheLock) {
  Runtime rt(2);
  AsyncMutex m;
  CancellationToken t;
  t.cancel();
  auto got = rt.block_on([&]() -> awaitable<bool> { co_return (co_await m.lock(t)).has_value(); }());
  EXPECT_FALSE(got);
  EXPECT_TRUE(m.try_lock());
}

// Grants, withdrawals and token waits racing on many threads: every wait must end exactly once, and
// nothing may touch a waiter's coroutine frame after another thread resumed it.
TEST(AsyncMutex, WaitsRacingCancellationOnManyThreadsAllEnd) {
  Runtime rt(8);
  AsyncMutex m;
  constexpr int kWaiters = 2000;
  std::atomic<int> ended{0}, granted{0};
  std::vector<CancellationToken> tokens(kWaiters);
  for (int i = 0; i < kWaiters; ++i) {
    asio::co_spawn(
        rt.executor(),
        [&, i]() -> awaitable<void> {
          CancellationToken token = tokens[i];
          if (i % 6 == 0) {  // even: its token is cancelled below
            Event never_set;
            (void)co_await never_set.wait(token);  // races the token on a strand of its own
          }
          if (auto guard = co_await m.lock(token)) ++granted;
          ++ended;
        },
        asio::detached);
    if (i % 2 == 1) tokens[i - 1].cancel();  // from this thread, while the waiter may be queueing
  }
  for (int i = 1; i < kWaiters; i += 4) tokens[i].cancel();
  for (int i = 0; i < 2000 && ended < kWaiters; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ended.load(), kWaiters);
  EXPECT_GT(granted.load(), 0);
  EXPECT_TRUE(m.try_lock());
}

TEST(OneShotAndOnce, ValuesArriveOnceAndInitRunsOnce) {
  Runtime rt(4);
  OneShot<int> shot;
  std::thread sender([&] {
    std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(shot.send(42));
  });
  EXPECT_EQ(rt.block_on(shot.receive()), 42);
  sender.join();
  EXPECT_FALSE(shot.send(1));

  OneShot<int> never;
  CancellationToken t;
  t.cancel();
  EXPECT_EQ(rt.block_on(never.receive(t)), std::nullopt);

  AsyncOnce<bool> once;
  std::atomic<int> inits{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i) {
    asio::co_spawn(
        rt.executor(),
        [&]() -> awaitable<void> {
          bool v = co_await once.get_or_init([&]() -> awaitable<bool> {
            ++inits;
            co_await sleep_for(10ms);
            co_return true;
          });
          EXPECT_TRUE(v);
          ++done;
        },
        asio::detached);
  }
  for (int i = 0; i < 400 && done < 8; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(done.load(), 8);
  EXPECT_EQ(inits.load(), 1);
}

TEST(Runtime, RunsAsManyHandlersAtOnceAsItHasWorkers) {
  for (const unsigned workers : {1u, 2u, 5u}) {
    test::Rendezvous rendezvous(static_cast<int>(workers));
    std::atomic<unsigned> done{0};
    {
      Runtime rt(workers);
      for (unsigned i = 0; i < workers; ++i) {
        asio::post(rt.executor(), [&] {
          rendezvous.arrive();
          ++done;
        });
      }
      for (int i = 0; i < 6000 && done < workers; ++i) std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(rendezvous.met(), static_cast<int>(workers)) << workers << " workers";
  }
}

namespace {

// The threads of this process as the system counts them.
int threads_of_this_process() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// A joined thread leaves the system's count a moment after the join returns: wait for it to settle.
int threads_once_settled(int expected) {
  int now = threads_of_this_process();
  for (int i = 0; i < 2000 && now != expected; ++i) {
    std::this_thread::sleep_for(5ms);
    now = threads_of_this_process();
  }
  return now;
}

}  // namespace

TEST(Runtime, ARuntimeEndedAsSoonAsItIsMadeEndsEveryWorker) {
  const int before = threads_of_this_process();
  ASSERT_GT(before, 0);
  {
    // Every worker is there while the runtime lives...
    Runtime rt(6);
    test::Rendezvous rendezvous(6);
    for (int i = 0; i < 6; ++i) asio::post(rt.executor(), [&] { rendezvous.arrive(); });
    for (int i = 0; i < 6000 && rendezvous.met() < 6; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(rendezvous.met(), 6);
    EXPECT_EQ(threads_of_this_process(), before + 6);
  }
  EXPECT_EQ(threads_once_settled(before), before);
  // ...and gone once it ends, even where it ends while the workers are still starting one another.
  for (int round = 0; round < 100; ++round) {
    {
      Runtime rt(6);
    }
    ASSERT_EQ(threads_once_settled(before), before) << "round " << round;
  }
}

TEST(RunBlocking, ResultComesBackToTheCaller) {
  Runtime rt(2);
  auto v = rt.block_on([]() -> awaitable<int> { co_return co_await run_blocking([] { return 5; }); }());
  EXPECT_EQ(v, 5);
}

TEST(RunBlocking, AThrowingCallRethrowsInTheCallerAndVoidCallsComeBack) {
  Runtime rt(2);
  int ran = 0;
  rt.block_on([&ran]() -> awaitable<void> {
    co_await run_blocking([&ran] { ++ran; });
    try {
      co_await run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "disk gone");
    }
  }());
  EXPECT_EQ(ran, 1);
}

// The pool's thread must be done with a runtime once its caller has resumed: callers end their
// runtime right after block_on, so a late touch of the runtime would crash here.
TEST(RunBlocking, ARuntimeEndedRightAfterItsCallerResumedIsNotTouchedAgain) {
  for (int round = 0; round < 300; ++round) {
    Runtime rt(2);
    const int v =
        rt.block_on([round]() -> awaitable<int> { co_return co_await run_blocking([round] { return round; }); }());
    ASSERT_EQ(v, round);
  }
}

// A blocking call hands its result back with a post to its caller's runtime, so the runtime does not
// go while one is still running (zephrin_mcp ending while the pre-warm prepares a crate set).
awaitable<void> await_blocking(std::function<void()> work) { co_await run_blocking(std::move(work)); }

TEST(RunBlocking, ARuntimeWaitsForACallInFlightBeforeItGoes) {
  std::promise<void> started;
  std::atomic<bool> release = false, finished = false;
  std::thread releaser;
  {
    Runtime rt(2);
    asio::co_spawn(rt.executor(), await_blocking([&] {
                     started.set_value();
                     while (!release) std::this_thread::sleep_for(1ms);
                     finished = true;
                   }),
                   asio::detached);
    started.get_future().wait();
    releaser = std::thread([&] {
      std::this_thread::sleep_for(50ms);
      release = true;
    });
  }
  EXPECT_TRUE(finished);
  releaser.join();
}

// A task parked in one of our primitives when its runtime ends is destroyed with the runtime, as
// one parked in an Asio object is. Each frame below owns what it waits on, so nobody else ever
// would: the handler parked there owns the frame in turn.
using Parking = awaitable<void> (*)(std::shared_ptr<std::promise<void>> parking);

awaitable<void> parked_on_event(std::shared_ptr<std::promise<void>> parking) {
  Event never;
  parking->set_value();
  co_await never.wait();
}

awaitable<void> parked_on_token(std::shared_ptr<std::promise<void>> parking) {
  CancellationToken never;
  parking->set_value();
  co_await never.cancelled();
}

awaitable<void> parked_on_mutex(std::shared_ptr<std::promise<void>> parking) {
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  const CancellationToken never;
  parking->set_value();
  co_await mutex.lock(never);
}

awaitable<void> parked_on_event_or_token(std::shared_ptr<std::promise<void>> parking) {
  using namespace asio::experimental::awaitable_operators;
  Event never;
  CancellationToken not_either;
  parking->set_value();
  co_await (never.wait() || not_either.cancelled());
}

TEST(Runtime, TasksParkedInOurPrimitivesEndWithIt) {
  const std::pair<const char*, Parking> cases[] = {
      {"event", parked_on_event},
      {"token", parked_on_token},
      {"mutex", parked_on_mutex},
      {"event or token", parked_on_event_or_token},
  };
  for (const auto& [name, park] : cases) {
    auto parking = std::make_shared<std::promise<void>>();
    auto parked = parking->get_future();
    const std::weak_ptr<std::promise<void>> frame = parking;
    {
      Runtime rt(2);
      auto strand = asio::make_strand(rt.executor());
      asio::co_spawn(strand, park(std::move(parking)), asio::detached);
      // The task runs on to its wait before the runtime's threads stop.
      parked.wait();
    }
    EXPECT_TRUE(frame.expired()) << name;
  }
}

}  // namespace
}  // namespace zephrin::core::async
