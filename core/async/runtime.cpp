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

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  // Once the first worker has ended, it has started every other one.
  first_.join();
  for (auto& t : others_) t.join();
}

}  // namespace zephrin::core::async
