// How a service is served: its cancellation and the bounds it keeps to.
#pragma once

#include <cstddef>

#include "core/async/cancellation.h"
#include "core/json/json.h"
#include "mcp/protocol/in_flight.h"

namespace zephrin::mcp {

struct ServeOptions {
  // Not an aggregate on purpose: `co_await serve(h, t)` makes a braced temporary of the default
  // (g++ 12 coroutines: see ARCHITECTURE.md).
  ServeOptions() {}

  /// Cancelling it ends the service (reason Cancelled).
  core::async::CancellationToken cancellation;
  std::size_t max_depth = core::json::kDefaultMaxDepth;
  /// Requests running at once; one more is refused as busy.
  std::size_t max_in_flight = kDefaultMaxInFlight;
  /// Subscription streams open at once, counted apart from the requests; one more is refused as busy.
  std::size_t max_streams = kDefaultMaxStreams;
};

}  // namespace zephrin::mcp
