// An asynchronous byte stream over a descriptor of ours: a pipe's end, the standard input or output.
#pragma once

#include <boost/asio/posix/stream_descriptor.hpp>

#include "core/platform/async_stream.h"

namespace zephrin::core::platform {

/// Reads and writes a descriptor in the runtime; owns the descriptor it is given and closes it when
/// it goes.
class FdStream : public AsyncStream<async::asio::posix::stream_descriptor> {
 public:
  /// A stream with no descriptor yet.
  explicit FdStream(const executor_type& executor) : AsyncStream(std::in_place, executor) {}
  /// Takes `fd`; throws `boost::system::system_error` when the runtime cannot watch it.
  FdStream(const executor_type& executor, int fd) : AsyncStream(std::in_place, executor, fd) {}

  /// Takes `fd`; on an error (the runtime cannot watch it) the stream does not own it.
  void assign(int fd, async::error_code& ec) { inner_.assign(fd, ec); }

  /// Sets the descriptor's own non-blocking mode, for `read_some` and writes made beside the stream.
  void non_blocking(bool mode, async::error_code& ec) { inner_.non_blocking(mode, ec); }
  /// Reads what is there now, without waiting once the stream is non-blocking.
  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, async::error_code& ec) {
    return inner_.read_some(buffers, ec);
  }
  /// Completes once the descriptor has something to read (or has ended).
  template <typename Token>
  decltype(auto) async_wait_readable(Token&& token) {
    return inner_.async_wait(async::asio::posix::stream_descriptor::wait_read, std::forward<Token>(token));
  }
};

}  // namespace zephrin::core::platform
