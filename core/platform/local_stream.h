// An asynchronous byte stream over a connected local socket (see local_socket.h for the connect).
#pragma once

#include <boost/asio/local/stream_protocol.hpp>

#include "core/platform/async_stream.h"

namespace zephrin::core::platform {

/// Reads and writes a connected local stream socket in the runtime; owns the socket it is given and
/// closes it when it goes.
class LocalStream : public AsyncStream<async::asio::local::stream_protocol::socket> {
 public:
  /// A stream with no socket yet.
  explicit LocalStream(const executor_type& executor) : AsyncStream(std::in_place, executor) {}

  /// Takes the connected socket `fd`; on an error (the runtime cannot watch it) the stream does not
  /// own it.
  void assign(int fd, async::error_code& ec) { inner_.assign(async::asio::local::stream_protocol(), fd, ec); }
};

}  // namespace zephrin::core::platform
