// Running a script's built program in a job of its own: arguments, environment, working folder and
// standard input from the request, both output pumps, the time limit and cancellation, and clearing
// up whatever the program left behind.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/diagnostics/context.h"
#include "core/diagnostics/panic.h"
#include "core/engine/engine.h"
#include "core/engine/run_plan.h"
#include "core/engine/run_request.h"
#include "core/output/capture.h"
#include "core/output/run_events.h"
#include "core/process/child_run.h"

namespace zephrin::core {

/// How the script's program ended, as the child runner told it (with `end` as the run reports it:
/// a wait that failed counts with the start failures, and a killed job holder says so), and what
/// its output pumps found.
struct ProcessOutcome : ChildOutcome {
  std::optional<ScriptPanic> panic;
  std::optional<std::chrono::steady_clock::time_point> first_output_at;
};

/// Starts `executable` for `request` (the program `plan` says) in a new job, feeds its input, pumps
/// its output into `capture` and `sink`, and ends it on exit, time limit or cancellation. `context`
/// is the run's, with which the pumps map panics and backtraces to the script. Never fails as a
/// call.
async::awaitable<ProcessOutcome> run_built_script(Engine& engine, const RunRequest& request, const RunPlan& plan,
                                                  const std::filesystem::path& executable,
                                                  const DiagnosticContext& context, RunEventSink sink,
                                                  SharedCapture capture, async::CancellationToken cancel);

}  // namespace zephrin::core
