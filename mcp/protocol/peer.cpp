/*
 * Forwards a notification to the sink the handle shares, and fails on an empty handle.
 */
#include "mcp/protocol/peer.h"

namespace zephrin::mcp {

core::async::awaitable<core::Result<void>> Peer::notify_tools_list_changed() const {
  if (!connection_) co_return core::fail("no client is connected");
  co_return co_await connection_->notify_tools_list_changed();
}

}  // namespace zephrin::mcp
