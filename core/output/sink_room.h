// Waiting for a slow consumer of a run's output without holding a worker thread.
#pragma once

#include "core/async/asio.h"
#include "core/output/capture.h"
#include "core/output/run_events.h"

namespace zephrin::core {

/// Completes once `sink` takes more of `stream` (at once when it does already); until then it
/// checks again now and then on a timer, so the thread is free meanwhile.
async::awaitable<void> wait_for_sink_room(const RunEventSink& sink, OutputStream stream);

}  // namespace zephrin::core
