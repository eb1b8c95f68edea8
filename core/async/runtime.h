// The process's async runtime: one io_context run by several threads, and the blocking pool on
// which file work and other blocking calls run.
#pragma once

#include <exception>
#include <future>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/async/asio.h"

namespace zephrin::core::async {

/// The process-wide pool for blocking work (created on first use).
asio::thread_pool& blocking_pool();

/// Runs `f` on the blocking pool and resumes the caller with its result on the caller's executor.
template <class F>
auto run_blocking(F f) -> awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  // Named: g++ 12 destroys a capturing lambda temporary of a co_await expression twice.
  auto call = [f = std::move(f)]() mutable -> awaitable<R> { co_return f(); };
  co_return co_await asio::co_spawn(blocking_pool(), std::move(call), use_awaitable);
}

/// Starts `f` on the blocking pool and does not wait for it.
template <class F>
void spawn_blocking(F f) {
  asio::post(blocking_pool(), std::move(f));
}

class Runtime {
 public:
  explicit Runtime(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  Executor executor() { return io_.get_executor(); }

  /// Runs `main` to completion on the runtime's threads and returns its result (or rethrows).
  template <class T>
  T block_on(awaitable<T> main) {
    std::promise<T> promise;
    auto future = promise.get_future();
    asio::co_spawn(io_, std::move(main), [&promise](std::exception_ptr e, auto... value) {
      if (e) promise.set_exception(e);
      else if constexpr (sizeof...(value) > 0) promise.set_value(std::move(value)...);
      else promise.set_value();
    });
    return future.get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace zephrin::core::async
