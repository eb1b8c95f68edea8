// The window watcher of a server started with --attach: once a second it asks whether the desktop
// window listens and, when the answer changes, tells the client, which then asks for the tool list
// again (the window tools are listed only while the window listens).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "agent/services/services.h"
#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "mcp/protocol/peer.h"

namespace zephrin::mcp {

/// The client's handle once it is ready for notifications, copied out of wherever it is kept.
using PeerSource = std::function<std::optional<Peer>()>;

/// Runs until `shutdown` is cancelled. The first reading is only remembered; each change after it
/// is logged and, when `peer` has a client, sent as notifications/tools/list_changed. Without a
/// window link the window never listens.
core::async::awaitable<void> watch_window_availability(std::shared_ptr<agent::WindowLink> window, PeerSource peer,
                                                       core::async::CancellationToken shutdown,
                                                       std::chrono::milliseconds period = std::chrono::seconds(1));

}  // namespace zephrin::mcp
