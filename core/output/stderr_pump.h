// The task that reads a running script's standard error: text handed on line by line with the
// script's locations rewritten, and its first panic noted.
#pragma once

#include <memory>

#include "core/async/asio.h"
#include "core/diagnostics/context.h"
#include "core/output/capture.h"
#include "core/output/first_output_cell.h"
#include "core/output/panic_slot.h"
#include "core/output/run_events.h"
#include "core/platform/fd.h"

namespace zephrin::core {

/// Reads the script's standard error until its end; hands text on at each line feed, after 100 ms
/// without data, and at the end. A stream that starts with `leading_notice` (a notice of the
/// program's about how it was started, not the script's) loses it.
async::awaitable<void> pump_stderr(platform::Fd pipe, std::shared_ptr<FirstOutputCell> first_output,
                                   std::shared_ptr<PanicSlot> panic_slot, SharedCapture capture, RunEventSink sink,
                                   DiagnosticContext context, std::string leading_notice = {});

}  // namespace zephrin::core
