#include "core/engine/run_pipeline.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/async/work_before_exit.h"
#include "core/engine/cargo_build.h"
#include "core/engine/cargo_failure.h"
#include "core/engine/crate_set_lock.h"
#include "core/engine/history.h"
#include "core/engine/prewarm.h"
#include "core/engine/run_built_script.h"
#include "core/engine/run_plan.h"
#include "core/engine/script_setup.h"
#include "core/engine/settings_snapshot.h"
#include "core/engine/test_results.h"
#include "core/json/json.h"
#include "core/logging/log.h"
#include "core/metrics/metrics.h"
#include "core/output/capture.h"
#include "core/platform/file.h"
#include "core/platform/job.h"
#include "core/platform/private_link.h"
#include "core/process/process_end.h"
#include "core/script/header.h"
#include "core/toolchain/toolchain.h"

namespace zephrin::core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kRustupAddress = "https://rustup.rs";

// Seconds times 1000 plus the nanoseconds over a million, as the reports and metrics count.
double to_ms(Clock::duration elapsed) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  return static_cast<double>(ns / 1'000'000'000) * 1000.0 + static_cast<double>(ns % 1'000'000'000) / 1'000'000.0;
}

double ms_since(Clock::time_point start) { return to_ms(Clock::now() - start); }

RunReport fresh_report(RunStatus status) {
  RunReport report;
  report.status = std::move(status);
  return report;
}

RunReport fresh_error(std::string text) { return fresh_report(RunStatus{RunStatus::Error{std::move(text)}}); }

void add_leftovers(RunReport& report, std::uint32_t count) {
  const std::uint64_t sum = std::uint64_t{report.leftover_processes} + count;
  report.leftover_processes = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, UINT32_MAX));
}

// Moved, not copied: cargo's error text can be megabytes.
void append_build_log(RunReport& report, std::string&& text) {
  if (report.build_log.empty()) report.build_log = std::move(text);
  else report.build_log += text;
}

bool lies_in_script(const ScriptDiagnostic& diagnostic) { return !diagnostic.generated; }

RunStatus status_of(const ProcessOutcome& outcome) {
  struct Visitor {
    const ProcessOutcome& outcome;
    RunStatus operator()(const ProcessEnd::Exited&) const {
      if (outcome.exit_code == 0) return RunStatus{RunStatus::Success{}};
      return RunStatus{RunStatus::Failed{}};
    }
    RunStatus operator()(const ProcessEnd::Cancelled&) const { return RunStatus{RunStatus::Cancelled{}}; }
    RunStatus operator()(const ProcessEnd::TimedOut&) const { return RunStatus{RunStatus::TimedOut{}}; }
    RunStatus operator()(const ProcessEnd::Error& error) const {
      if (error.ran) return RunStatus{RunStatus::Error{error.text}};
      return RunStatus{RunStatus::Error{fmt::format("could not start the script: {}", error.text)}};
    }
  };
  return std::visit(Visitor{outcome}, outcome.end.value);
}

json::Json metric_number(const std::optional<double>& ms) {
  if (ms && std::isfinite(*ms)) return *ms;
  return nullptr;
}

void record_run_metrics(const Engine& engine, const RunRequest& request, const RunReport& report, const CrateSet& set) {
  json::Json total = json::Json::object();
  total["build_ms"] = metric_number(report.build_ms);
  total["run_ms"] = metric_number(report.run_ms);
  total["first_output_ms"] = metric_number(report.first_output_ms);
  total["prepare_ms"] = metric_number(report.prepare_crates_ms);
  total["status"] = run_status_debug_text(report.status);
  total["release"] = request.release;
  std::vector<MetricEvent> events;
  events.push_back(MetricEvent{.event = "run.total", .ms = report.total_ms, .extra = std::move(total)});
  if (report.first_output_ms) {
    json::Json first = json::Json::object();
    first["crates"] = dependency_names(set.key.dependencies).size();
    events.push_back(
        MetricEvent{.event = "run.first_output", .ms = *report.first_output_ms, .extra = std::move(first)});
  }
  if (report.build_ms)
    events.push_back(MetricEvent{.event = "run.build", .ms = *report.build_ms, .extra = json::Json::object()});
  record_metrics(engine.home(), std::move(events));
}

/// The folder as the built program names it: cargo works in it, and the compiler records the
/// current folder the system gives, without links.
std::string physical_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(folder, ec);
  if (ec) resolved = std::filesystem::absolute(folder, ec).lexically_normal();
  return resolved.native();
}

/// A step's value, or the report with which the run ends there.
template <class T>
using Step = std::expected<T, RunReport>;

/// What a run carries from step to step once its script is wrapped and its crate set made.
struct ScriptRun {
  Engine& engine;
  const RunRequest& request;
  const async::CancellationToken& job;
  const RunEventSink& sink;
  const Clock::time_point start;
  const SettingsSnapshot& settings;
  /// Completed with the test record's place once the program is built.
  RunPlan plan;
  const WrappedScript& wrapped;
  const CrateSet& set;
  /// The header's lines, with which cargo's own error text is explained.
  const std::vector<ScriptLine> header_lines;
  RunReport report;
};

RunReport missing_cargo() {
  return fresh_error(
      fmt::format("cargo was not found. Install Rust with rustup ({}) and restart Zephrin.", kRustupAddress));
}

RunReport header_error_report(const HeaderError& error) {
  RunReport report = fresh_report(RunStatus{RunStatus::CompileError{}});
  report.diagnostics.push_back(header_error_diagnostic(error));
  return report;
}

/// How a cargo run that did not build ends the run: cancelled, its holder killed, or failed.
std::optional<RunStatus> status_after_cargo(CargoEnd end) {
  switch (end) {
    case CargoEnd::Succeeded: return std::nullopt;
    case CargoEnd::Failed: return RunStatus{RunStatus::CompileError{}};
    case CargoEnd::Cancelled: return RunStatus{RunStatus::Cancelled{}};
    case CargoEnd::HolderLost: return RunStatus{RunStatus::Error{holder_lost_text("cargo")}};
  }
  return std::nullopt;
}

/// What the program's run adds to the report: its times, how it ended and what it left.
void record_process_outcome(RunReport& report, ProcessOutcome& ran, Clock::time_point start,
                            Clock::time_point run_start) {
  // The program's own time: a console that is slow to take its last output does not count.
  report.run_ms = ran.ended_at ? to_ms(*ran.ended_at - run_start) : ms_since(run_start);
  if (ran.first_output_at) report.first_output_ms = to_ms(*ran.first_output_at - start);
  report.peak_memory_bytes = ran.peak_memory_bytes;
  report.exit_code = ran.exit_code;
  report.panic = std::move(ran.panic);
  add_leftovers(report, ran.leftover_processes);
  report.status = status_of(ran);
}

bool program_started(const ProcessOutcome& outcome) {
  const auto* error = std::get_if<ProcessEnd::Error>(&outcome.end.value);
  return !error || error->ran;
}

/// A test run's results: the harness's own record, checked against the summary line it printed.
void record_test_results(RunReport& report, const std::filesystem::path& record, const CapturedOutput& captured) {
  TestResults results = read_test_results(record, last_harness_counts(captured));
  (void)platform::remove_file(record);  // a record never made has nothing to remove
  if (results.warning) {
    ScriptDiagnostic warning = engine_diagnostic(std::move(*results.warning));
    warning.level = Severity::Warning;
    report.diagnostics.push_back(std::move(warning));
  }
  report.tests = std::move(results.summary);
  if (report.tests && report.tests->cases.empty()) log::debug(kEngineLogTarget, "no test lines in the harness output");
}

/// The captured output, and in a test run whose program started the harness's results.
void record_output(RunReport& report, const ScriptRun& run, const ProcessOutcome& ran, SharedCapture capture) {
  std::optional<CapturedOutput> captured;
  if (capture) captured = take_captured_output(std::move(capture));
  if (run.plan.test_record && captured && program_started(ran))
    record_test_results(report, *run.plan.test_record, *captured);
  if (run.request.capture) report.output = std::move(captured);
}

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
/// Builds the set's crates when they are not warm for the run's profile; a run that ends there
/// gets its report.
async::awaitable<std::optional<RunReport>> warm_up(ScriptRun& run) {
  const Clock::time_point warm_start = Clock::now();
  WarmUpResult warm =
      co_await prewarm_build_workspace(run.sink, run.engine, run.settings, run.set, run.job, run.request.release);
  if (const auto* error = std::get_if<Error>(&warm))
    co_return fresh_error(fmt::format("cargo failed to start: {}", error->text()));
  auto* outcome = std::get_if<CargoOutcome>(&warm);
  if (!outcome) co_return std::nullopt;
  RunReport& report = run.report;
  report.prepare_crates_ms = ms_since(warm_start);
  add_leftovers(report, outcome->leftover_processes);
  const CargoEnd end = cargo_end(*outcome);
  if (end == CargoEnd::Failed) {
    explain_cargo_failure(report.diagnostics, *outcome, run.header_lines, Summary::Add);
    if (report.diagnostics.empty()) report.diagnostics.push_back(crate_build_failed_diagnostic());
  }
  append_build_log(report, std::move(outcome->stderr_text));
  if (auto status = status_after_cargo(end))
    co_return finish_run_report(std::move(report), std::move(*status), run.start);
  co_return std::nullopt;
}

/// Builds the script's program (its test harness in a test run) and links it where the next build
/// of the bin does not replace it.
async::awaitable<Step<platform::PrivateLink>> build_program(ScriptRun& run, const DiagnosticContext& context) {
  Result<CargoOutcome> built = co_await run_cargo(run.engine, run.settings, run.set.folder, context.bin_name, context,
                                                  run.sink, run.job, run.plan.command, run.request.release);
  if (!built) co_return std::unexpected(fresh_error(fmt::format("cargo failed to start: {}", built.error().text())));
  RunReport& report = run.report;
  report.build_ms = to_ms(built->elapsed);
  add_leftovers(report, built->leftover_processes);
  for (ScriptDiagnostic& diagnostic : built->messages.diagnostics) report.diagnostics.push_back(std::move(diagnostic));
  const CargoEnd end = cargo_end(*built);
  if (end == CargoEnd::Failed) {
    // cargo's own summary only helps when nothing points into the script's own code.
    const bool located = std::any_of(report.diagnostics.begin(), report.diagnostics.end(), lies_in_script);
    explain_cargo_failure(report.diagnostics, *built, run.header_lines, located ? Summary::Skip : Summary::Add);
  }
  append_build_log(report, std::move(built->stderr_text));
  if (auto status = status_after_cargo(end))
    co_return std::unexpected(finish_run_report(std::move(report), std::move(*status), run.start));
  if (!built->messages.executable) {
    RunStatus no_executable{RunStatus::Error{"cargo reported success but no executable"}};
    co_return std::unexpected(finish_run_report(std::move(report), std::move(no_executable), run.start));
  }
  // The next build of the bin replaces cargo's file; the run keeps the program built from its text.
  Result<platform::PrivateLink> executable =
      platform::link_privately(*built->messages.executable, target_dir_of(run.engine.home()) / "zephrin-runs");
  if (!executable) {
    RunStatus not_started{RunStatus::Error{fmt::format("could not start the script: {}", executable.error().text())}};
    co_return std::unexpected(finish_run_report(std::move(report), std::move(not_started), run.start));
  }
  co_return std::move(*executable);
}

async::awaitable<RunReport> run_program(ScriptRun& run, const std::filesystem::path& executable,
                                        const DiagnosticContext& context) {
  const Clock::time_point run_start = Clock::now();
  SharedCapture capture = new_output_capture(run.plan.capture);
  // The program's private folder is the run's own: no other run, nor the script's output, reaches it.
  if (run.plan.test_harness) run.plan.test_record = executable.parent_path() / kTestRecordFileName;
  ProcessOutcome ran =
      co_await run_built_script(run.engine, run.request, run.plan, executable, context, run.sink, capture, run.job);
  RunReport report = std::move(run.report);
  record_process_outcome(report, ran, run.start, run_start);
  record_output(report, run, ran, std::move(capture));
  report.total_ms = ms_since(run.start);
  record_run_metrics(run.engine, run.request, report, run.set);
  co_return report;
}

async::awaitable<RunReport> run_steps(Engine& engine, const RunRequest& request, async::CancellationToken job,
                                      RunEventSink sink) {
  const Clock::time_point start = Clock::now();
  // Cargo's job holder starts while the run gets ready, the script's while cargo builds.
  const platform::JobHoldersAhead holders_ahead(2);
  // The run reads the engine's settings once, and its script's folder once (in the analysis).
  const SettingsSnapshot settings = snapshot_settings(engine);
  if (!path_is_file(settings.toolchain.cargo)) co_return missing_cargo();
  const AnalysedScript analysed = analyse_script(engine, request.name, request.code);
  if (!analysed.wrapped) co_return header_error_report(analysed.wrapped.error());
  const WrappedScript& wrapped = *analysed.wrapped;
  // Nobody waits for the copy; only the program's exit path does.
  if (request.history) start_history_copy(engine.home(), request.name, request.code);
  const Result<CrateSet> set = co_await prepare_script_set(engine, settings.settings, analysed);
  if (!set) co_return fresh_error(fmt::format("could not write the build workspace: {}", set.error().text()));

  ScriptRun run{.engine = engine,
                .request = request,
                .job = job,
                .sink = sink,
                .start = start,
                .settings = settings,
                .plan = plan_run(request),
                .wrapped = wrapped,
                .set = *set,
                .header_lines = split_lines(request.code, wrapped.header.header_lines),
                .report = {}};
  run.report.mode = wrapped.mode;

  // The locks are given back on every way out until the program is built.
  Result<std::optional<BinBuildLocks>> locks = co_await lock_bin_build(engine, *set, job);
  if (!locks) co_return fresh_error(fmt::format("could not write the script: {}", locks.error().text()));
  if (!*locks) co_return finish_run_report(std::move(run.report), RunStatus{RunStatus::Cancelled{}}, start);
  const Result<std::string> bin = co_await write_script_bin_on_pool(engine, request.name, *set, wrapped.main_rs);
  if (!bin) co_return fresh_error(fmt::format("could not write the script: {}", bin.error().text()));
  if (std::optional<RunReport> ended = co_await warm_up(run)) co_return std::move(*ended);
  send_event(sink, RunEvent{RunEvent::Stage{RunStage{RunStage::Building{}}}});

  // The run's one mapping context: cargo's messages and the program's panics are read with it.
  DiagnosticContext context = script_context(wrapped, *bin, request.file_name);
  context.crate_folder = physical_folder(set->folder);
  Step<platform::PrivateLink> executable = co_await build_program(run, context);
  if (!executable) co_return std::move(executable.error());
  // The program runs outside the locks.
  locks->reset();
  RunReport report = co_await run_program(run, executable->path(), context);
  // The program has ended; the link and its folder go without the report waiting for them.
  async::drop_before_exit(std::move(*executable));
  co_return report;
}
#pragma GCC diagnostic pop

}  // namespace

ScriptDiagnostic crate_build_failed_diagnostic() {
  return engine_diagnostic("building the crates failed; see the build log");
}

RunReport finish_run_report(RunReport report, RunStatus status, std::chrono::steady_clock::time_point start) {
  report.status = std::move(status);
  report.total_ms = ms_since(start);
  return report;
}

async::awaitable<RunReport> run_pipeline(Engine& engine, const RunRequest& request, async::CancellationToken job,
                                         RunEventSink sink) {
  try {
    co_return co_await run_steps(engine, request, std::move(job), std::move(sink));
  } catch (const std::exception& e) {
    // Nothing below is meant to throw; should something (memory, say), the run still ends as a value.
    log::error(kEngineLogTarget, "run failed unexpectedly", {log::field("error", e.what())});
    co_return fresh_error(fmt::format("the run failed unexpectedly: {}", e.what()));
  }
}

}  // namespace zephrin::core
