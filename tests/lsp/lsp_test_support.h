// Shared pieces of the language server client's tests: running a coroutine to its end, and a pipe
// whose write end the test fills.
#pragma once

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/async/asio.h"
#include "core/async/runtime.h"
#include "core/platform/fd.h"

namespace zephrin::test {

/// A document text as the client shares it.
inline std::shared_ptr<const std::string> text_of(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

/// Runs `task` on a fresh multi-thread runtime and gives back its result.
template <class T>
T run_async(core::async::awaitable<T> task) {
  core::async::Runtime runtime(2);
  return runtime.block_on(std::move(task));
}

/// A pipe: the test writes bytes at one end, the code under test reads the other.
struct BytePipe {
  core::platform::Fd read;
  core::platform::Fd write;

  BytePipe() {
    auto pipe = core::platform::make_pipe();
    read = std::move(pipe->read);
    write = std::move(pipe->write);
  }
  void put(std::string_view bytes) const {
    while (!bytes.empty()) {
      const auto n = ::write(write.get(), bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_write() { write.reset(); }
};

}  // namespace zephrin::test
