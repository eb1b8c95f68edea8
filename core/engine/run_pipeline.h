// One run of a script from request to report: toolchain, wrap, history copy, crate set, build lock,
// warm-up, build, the program's run, test results and metrics. Never fails as a call.
#pragma once

#include <chrono>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/diagnostics/diagnostic.h"
#include "core/engine/engine.h"
#include "core/engine/run_report.h"
#include "core/engine/run_request.h"
#include "core/output/run_events.h"

namespace zephrin::core {

// `Engine::run` (engine_run.cpp) wraps this in the job registry.

/// The pipeline itself; `job` is the token `register_job` gave. The caller registers and finishes.
async::awaitable<RunReport> run_pipeline(Engine& engine, const RunRequest& request, async::CancellationToken job,
                                         RunEventSink sink);

/// "building the crates failed; see the build log", made by the engine.
ScriptDiagnostic crate_build_failed_diagnostic();

/// Replaces the report's status and sets `total_ms` to the time since `start`.
RunReport finish_run_report(RunReport report, RunStatus status, std::chrono::steady_clock::time_point start);

}  // namespace zephrin::core
