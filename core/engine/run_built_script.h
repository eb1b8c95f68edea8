// Running a script's built program in a job of its own: arguments, environment, working folder and
// standard input from the request, both output pumps, the time limit and cancellation, and clearing
// up whatever the program left behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/diagnostics/panic.h"
#include "core/engine/engine.h"
#include "core/engine/run_plan.h"
#include "core/engine/run_request.h"
#include "core/output/capture.h"
#include "core/output/run_events.h"
#include "core/process/process_end.h"

namespace zephrin::core {

struct ProcessOutcome {
  std::optional<std::uint64_t> peak_memory_bytes;
  std::optional<ScriptPanic> panic;
  ProcessEnd end{ProcessEnd::Exited{}};
  /// Only when `end` is Exited and the code could be read.
  std::optional<std::int32_t> exit_code;
  std::optional<std::chrono::steady_clock::time_point> first_output_at;
  /// When the process's end was settled; absent when it never started.
  std::optional<std::chrono::steady_clock::time_point> ended_at;
  std::uint32_t leftover_processes = 0;
};

/// Starts `executable` for `request` (the program `plan` says) in a new job, feeds its input, pumps
/// its output into `capture` and `sink`, and ends it on exit, time limit or cancellation.
/// `crate_folder` is the folder of the crate set it was built in, which its backtraces name. Never
/// fails as a call.
async::awaitable<ProcessOutcome> run_built_script(Engine& engine, const RunRequest& request, const RunPlan& plan,
                                                  const std::filesystem::path& executable, const std::string& bin_name,
                                                  RunEventSink sink, SharedCapture capture,
                                                  async::CancellationToken cancel, std::uint32_t script_lines,
                                                  std::filesystem::path crate_folder = {});

}  // namespace zephrin::core
