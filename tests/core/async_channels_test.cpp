/*
 * Exercises three channels between tasks and threads: one that keeps only the latest value, a
 * queue that keeps everything, and a broadcast that keeps a limited number per receiver. Sends are
 * plain calls whose result tells whether they took effect, while receives are coroutines driven to
 * their end by `run`. Ends of a channel are closed by moving them into an inner scope, so their
 * destructors run at a known point.
 */
#include <gtest/gtest.h>

#include "core/async/broadcast.h"
#include "core/async/runtime.h"
#include "core/async/unbounded_queue.h"
#include "core/async/watch.h"

namespace zephrin::core::async {
namespace {

// Each call makes and ends its own runtime, so whatever a receiver has seen or still has queued
// must live in the channel, not in the runtime.
template <class T>
T run(awaitable<T> task) {
  Runtime runtime(2);
  return runtime.block_on(std::move(task));
}

TEST(Watch, WakesOnlyForChangesAndKeepsTheLastValue) {
  Watch<int> watch(1);
  auto receiver = watch.subscribe();
  EXPECT_TRUE(receiver.has_changed()) << "a new receiver has not seen the current value";
  EXPECT_EQ(receiver.borrow_and_update(), 1);
  EXPECT_FALSE(watch.send_if_changed(1));
  EXPECT_FALSE(receiver.has_changed());
  EXPECT_TRUE(watch.send_if_changed(2));
  EXPECT_TRUE(run(receiver.changed()));
  EXPECT_EQ(receiver.borrow(), 2);
  auto copy = receiver;  // keeps what the original has seen
  EXPECT_FALSE(copy.has_changed());
  {
    Watch<int> moved = std::move(watch);
    EXPECT_TRUE(moved.send_if_changed(3));
  }  // the sender is gone: the channel closes
  // The 3 sent before the sender went is still unseen, so the first wait reports it; the second
  // finds nothing new on a closed channel and gives false.
  EXPECT_TRUE(run(receiver.changed()));
  EXPECT_FALSE(run(receiver.changed()));
  // No further value can come, so waiting for 9 ends with false instead of hanging, while the kept
  // 3 still satisfies the next wait.
  EXPECT_FALSE(run(copy.wait_until([](int v) { return v == 9; })));
  EXPECT_TRUE(run(copy.wait_until([](int v) { return v == 3; })));
}

TEST(Watch, AWaiterOnAnotherThreadIsWoken) {
  Watch<int> watch(0);
  auto receiver = watch.subscribe();
  std::thread sender([&] {
    // The pause makes it likely that the receiver is already waiting; should the send come first,
    // the wait finds 5 as the current value.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    watch.send_if_changed(5);
  });
  EXPECT_TRUE(run(receiver.wait_until([](int v) { return v == 5; })));
  sender.join();
}

TEST(UnboundedQueue, DeliversInOrderAndEndsWithItsSenders) {
  auto [sender, receiver] = UnboundedQueue<int>::channel();
  EXPECT_TRUE(sender.push(1));
  EXPECT_TRUE(sender.push(2));
  {
    auto copy = sender;
    EXPECT_TRUE(copy.push(3));
  }
  EXPECT_EQ(run(receiver.pop()), 1);
  { auto gone = std::move(sender); }  // the last sender: what is queued still arrives
  EXPECT_EQ(run(receiver.pop()), 2);
  EXPECT_EQ(run(receiver.pop()), 3);
  EXPECT_EQ(run(receiver.pop()), std::nullopt);
}

TEST(UnboundedQueue, PushFailsOnceClosedOrWithoutReceiver) {
  auto [sender, receiver] = UnboundedQueue<std::string>::channel();
  // The thread pushes through its own copy of the sender, which is const inside this lambda, so
  // `push` has to be callable on a const sender.
  std::thread pusher([s = sender] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s.push("late");
  });
  EXPECT_EQ(run(receiver.pop()), "late");
  pusher.join();
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.receiver_alive());
  EXPECT_FALSE(sender.push("dropped"));
  auto [closing, other] = UnboundedQueue<int>::channel();
  closing.close();
  EXPECT_FALSE(closing.push(1));
  EXPECT_EQ(run(other.pop()), std::nullopt);
}

TEST(Broadcast, EachReceiverGetsTheLatestValuesUpToItsCapacity) {
  // With room for two, `first` loses 1 when 3 arrives and reads 2, 3; `second` joined after 1 and
  // starts at 2.
  auto [sender, first] = Broadcast<int>::channel(2);
  EXPECT_TRUE(sender.send(1));
  auto second = sender.subscribe();  // sees only what is sent from now on
  EXPECT_TRUE(sender.send(2));
  EXPECT_TRUE(sender.send(3));
  EXPECT_EQ(run(first.pop()), 2) << "the oldest was dropped for the third";
  EXPECT_EQ(run(first.pop()), 3);
  EXPECT_EQ(run(second.pop()), 2);
  { auto gone = std::move(first); }
  EXPECT_TRUE(sender.send(4)) << "one receiver is left";
  { auto gone = std::move(second); }
  EXPECT_FALSE(sender.send(5)) << "nobody receives";

  auto [closing, last] = Broadcast<int>::channel(8);
  EXPECT_TRUE(closing.send(7));
  { auto gone = std::move(closing); }  // the last sender: what was sent still arrives
  EXPECT_EQ(run(last.pop()), 7);
  EXPECT_EQ(run(last.pop()), std::nullopt);
}

}  // namespace
}  // namespace zephrin::core::async
