// The process's async runtime: one io_context run by several threads, and the blocking pool on
// which file work and other blocking calls run.
#pragma once

#include <exception>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/async/asio.h"
#include "core/async/blocking_pool.h"

namespace zephrin::core::async {

/// The process-wide pool for blocking work (created on first use).
BlockingPool& blocking_pool();

/// Runs `f` on the blocking pool and resumes the caller with its result on the caller's executor.
///
/// The pool's thread hands the result back with one post and touches nothing of the caller's
/// executor after it: a caller may finish and let its runtime go as soon as it has resumed.
template <class F>
auto run_blocking(F f) -> awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto on_pool = [](auto handler, F work) {
    blocking_pool().post([handler = std::move(handler), work = std::move(work)]() mutable {
      std::exception_ptr error;
      std::optional<Value> value;
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          value.emplace();
        } else {
          value.emplace(work());
        }
      } catch (...) {
        error = std::current_exception();
      }
      auto back = asio::get_associated_executor(handler);
      asio::post(back, [handler = std::move(handler), error, value = std::move(value)]() mutable {
        std::move(handler)(error, std::move(value));
      });
    });
  };
  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  auto pending = asio::async_initiate<decltype(use_awaitable), void(std::exception_ptr, std::optional<Value>)>(
      std::move(on_pool), use_awaitable, std::move(f));
  std::optional<Value> value = co_await std::move(pending);
  if constexpr (std::is_void_v<R>) {
    co_return;
  } else {
    co_return std::move(*value);
  }
}

/// Starts `f` on the blocking pool and does not wait for it.
template <class F>
void spawn_blocking(F f) {
  blocking_pool().post(std::move(f));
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
      else if constexpr (std::is_void_v<T>) promise.set_value();
      else promise.set_value(std::move(value)...);
    });
    return future.get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread first_;
  std::vector<std::thread> others_;  // written by the first worker only, before it runs
};

}  // namespace zephrin::core::async
