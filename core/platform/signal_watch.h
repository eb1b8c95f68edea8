// The system's signals delivered to the runtime, for a program that asks to be told of them (the
// stop signals, see signals.h) rather than be ended by them.
#pragma once

#include <utility>

#include <boost/asio/signal_set.hpp>

#include "core/async/asio.h"

namespace zephrin::core::platform {

/// The signals added to it are caught while it lives; each that arrives completes one wait, and
/// one that arrives while no wait is in progress completes the next. Each call forwards inline.
class SignalWatch {
 public:
  explicit SignalWatch(const async::Executor& executor) : signals_(executor) {}

  /// Catches signal `signal` from now on.
  void add(int signal, async::error_code& ec) { signals_.add(signal, ec); }

  /// Completes with the number of the next signal caught; `asio::error::operation_aborted` when
  /// the watch goes first.
  template <typename Token>
  decltype(auto) async_wait(Token&& token) {
    return signals_.async_wait(std::forward<Token>(token));
  }

 private:
  async::asio::signal_set signals_;
};

}  // namespace zephrin::core::platform
