// What every asynchronous byte stream of the platform layer does: read and write in the runtime
// without holding a thread, as Asio's own streams do, so that asio::async_read, asio::async_write and
// the coroutines take it (Asio's AsyncReadStream and AsyncWriteStream). Each call forwards inline to
// the Asio object below it.
#pragma once

#include <utility>

#include "core/async/asio.h"

namespace zephrin::core::platform {

/// The reading, writing and closing common to the streams; `Inner` is the Asio object of the kind.
template <typename Inner>
class AsyncStream {
 public:
  using executor_type = async::Executor;

  executor_type get_executor() noexcept { return inner_.get_executor(); }

  /// Reads what is there, at least one byte; 0 bytes and `asio::error::eof` at the end.
  template <typename MutableBuffers, typename Token>
  decltype(auto) async_read_some(const MutableBuffers& buffers, Token&& token) {
    return inner_.async_read_some(buffers, std::forward<Token>(token));
  }

  /// Writes what the other end takes now, at least one byte.
  template <typename ConstBuffers, typename Token>
  decltype(auto) async_write_some(const ConstBuffers& buffers, Token&& token) {
    return inner_.async_write_some(buffers, std::forward<Token>(token));
  }

  /// Ends the reads and writes in progress; they complete with `asio::error::operation_aborted`.
  void cancel(async::error_code& ec) { inner_.cancel(ec); }
  /// Closes the descriptor (ending what is in progress).
  void close(async::error_code& ec) { inner_.close(ec); }

  [[nodiscard]] bool is_open() const { return inner_.is_open(); }
  /// The descriptor, still owned by the stream.
  [[nodiscard]] int native_handle() { return inner_.native_handle(); }

 protected:
  template <typename... Args>
  explicit AsyncStream(std::in_place_t, Args&&... args) : inner_(std::forward<Args>(args)...) {}

  Inner inner_;
};

}  // namespace zephrin::core::platform
