#include "core/async/runtime.h"

#include <algorithm>

namespace zephrin::core::async {

BlockingPool& blocking_pool() {
  static BlockingPool pool(std::max(4u, std::thread::hardware_concurrency()));
  return pool;
}

Runtime::Runtime(unsigned threads) : work_(io_.get_executor()) {
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  // The first worker starts the others before it runs: the caller goes on after one thread start
  // instead of all of them, and what it posts meanwhile runs on whichever worker is ready first.
  first_ = std::thread([this, threads] {
    try {
      for (unsigned i = 1; i < threads; ++i) others_.emplace_back([this] { io_.run(); });
    } catch (...) {
      // A thread the system would not give: fewer workers serve too, only with less at once.
    }
    io_.run();
  });
}

namespace detail {

asio::execution_context::id BlockingCalls::id;

void BlockingCalls::change(int by) {
  // Notified under the lock: a waiter cannot go on (and end this object) before we let go of it.
  std::lock_guard lock(mutex_);
  in_flight_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(in_flight_) + by);
  if (in_flight_ == 0) none_.notify_all();
}

void BlockingCalls::wait_until_none() {
  std::unique_lock lock(mutex_);
  none_.wait(lock, [this] { return in_flight_ == 0; });
}

BlockingCalls& blocking_calls(const Executor& executor) {
  return asio::use_service<BlockingCalls>(asio::query(executor, asio::execution::context_as<asio::execution_context&>));
}

}  // namespace detail

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  // Once the first worker has ended, it has started every other one.
  first_.join();
  for (auto& t : others_) t.join();
  // Blocking calls still running post their results here; those are dropped with the rest.
  asio::use_service<detail::BlockingCalls>(io_).wait_until_none();
}

}  // namespace zephrin::core::async
