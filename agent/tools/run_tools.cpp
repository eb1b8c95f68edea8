/*
 * Runs or checks a submitted script through the engine. Both handlers follow one path: test the
 * code, merge the requested crates into its header, then await the engine with the merged code.
 * The merge may change the header's length, so the line counts from before and after it go along
 * with the report when the result is made. A failed test or merge ends the call with an error,
 * while what the engine reports goes into the result.
 */
#include "agent/tools/run_tools.h"

#include <chrono>

#include "agent/crates_arg/merge.h"
#include "agent/output/run_report_to_result.h"
#include "agent/tools/argument_checks.h"
#include "agent/tools/tool_names.h"
#include "core/engine/check.h"

namespace zephrin::agent {

namespace {
constexpr const char* kScriptFileName = "script.rs";
}

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
PendingToolResult<RunScriptResult> run_script(std::shared_ptr<ToolHost> host, RunScriptRequest request,
                                              CancellationToken token) {
  if (auto ok = require_code(tool_names::run_script, request.code); !ok) co_return std::unexpected(ok.error());
  if (auto ok = require_script_size(tool_names::run_script, request.code); !ok) co_return std::unexpected(ok.error());
  auto merged = merge_crates_into_header(std::move(request.code), request.crates);
  if (!merged) co_return std::unexpected(merged.error());

  core::RunRequest run;
  run.name = host->next_run_job_name();
  run.file_name = kScriptFileName;
  // Only the code leaves `merged`; its header line counts are still read after the run.
  run.code = std::move(merged->code);
  run.args = std::move(request.args);
  run.stdin_text = std::move(request.stdin_text);
  // Rounded up, so the 0.1 s floor stays 100 ms.
  run.timeout = std::chrono::ceil<std::chrono::milliseconds>(timeout_from_secs(request.timeout_s));
  run.release = request.release;
  run.capture = true;
  run.history = false;

  core::RunReport report = co_await host->engine->run(std::move(run), token, nullptr);
  RunScriptResult result =
      run_report_to_result(report, merged->header_lines, merged->original_header_lines, request.max_output_chars);
  // Must follow the making of the result: it moves the output out of the report the result is made
  // from.
  host->store_last_output(std::move(report.output));
  co_return result;
}
#pragma GCC diagnostic pop

PendingToolResult<CheckScriptResult> check_script(std::shared_ptr<ToolHost> host, CheckScriptRequest request,
                                                  CancellationToken token) {
  if (auto ok = require_code(tool_names::check_script, request.code); !ok) co_return std::unexpected(ok.error());
  if (auto ok = require_script_size(tool_names::check_script, request.code); !ok) co_return std::unexpected(ok.error());
  auto merged = merge_crates_into_header(std::move(request.code), request.crates);
  if (!merged) co_return std::unexpected(merged.error());

  const core::Clippy clippy = request.clippy ? core::Clippy::Yes : core::Clippy::No;
  // Unlike a run's rotating name, the check name is fixed for the instance, so overlapping checks
  // share it.
  core::CheckReport report = co_await core::run_check(*host->engine, check_script_name(host->instance_name),
                                                      kScriptFileName, merged->code, token, clippy);
  CheckScriptResult result;
  result.ok = report.ok;
  result.cancelled = report.cancelled;
  result.diagnostics = to_agent_diagnostics(report.diagnostics, merged->header_lines, merged->original_header_lines);
  // A time that `FiniteNumber` does not accept is reported as its default value.
  result.elapsed_ms = FiniteNumber::from(report.elapsed_ms).value_or(FiniteNumber{});
  co_return result;
}

}  // namespace zephrin::agent
