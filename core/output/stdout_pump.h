// The task that reads a running script's standard output, split into console text and framed dump
// records.
#pragma once

#include <memory>
#include <optional>

#include "core/async/asio.h"
#include "core/diagnostics/context.h"
#include "core/output/capture.h"
#include "core/output/first_output_cell.h"
#include "core/output/pump_activity.h"
#include "core/output/run_events.h"
#include "core/platform/fd.h"

namespace zephrin::core {

/// Reads the script's standard output until its end, delivering console text and records in stream
/// order to `capture` and `sink`. `test_context` is given in test runs only: the harness's text then
/// gets the script's locations rewritten. `activity`, when given, is told from each read that
/// returned bytes until they are delivered.
async::awaitable<void> pump_stdout(platform::Fd pipe, std::shared_ptr<FirstOutputCell> first_output, RunEventSink sink,
                                   SharedCapture capture, std::optional<DiagnosticContext> test_context,
                                   std::shared_ptr<PumpActivity> activity = nullptr);

}  // namespace zephrin::core
