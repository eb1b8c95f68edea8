#include "core/engine/check.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/cargo_build.h"
#include "core/engine/cargo_failure.h"
#include "core/engine/crate_set_lock.h"
#include "core/engine/job_registration.h"
#include "core/engine/script_setup.h"
#include "core/engine/settings_snapshot.h"
#include "core/json/json.h"
#include "core/metrics/metrics.h"
#include "core/process/process_end.h"
#include "core/script/header.h"
#include "core/toolchain/toolchain.h"

namespace zephrin::core {
namespace {

using Clock = std::chrono::steady_clock;

/// A report that ends the check with `message` as its one diagnostic.
CheckReport failed_check(std::string message) {
  CheckReport report;
  report.diagnostics.push_back(engine_diagnostic(std::move(message)));
  return report;
}

CheckReport cancelled_check() {
  CheckReport report;
  report.cancelled = true;
  return report;
}

/// What cargo's check leaves in the report: its diagnostics, and why it failed when they do not say.
CheckReport read_check_outcome(const CargoOutcome& outcome, const std::string& code, const WrappedScript& wrapped) {
  CheckReport report;
  report.diagnostics = outcome.messages.diagnostics;
  const CargoEnd end = cargo_end(outcome);
  if (end == CargoEnd::HolderLost) {
    report.diagnostics.push_back(engine_diagnostic(holder_lost_text("cargo")));
  } else if (end == CargoEnd::Failed) {
    // A failed check that already carries an error needs no summary of cargo's text.
    const bool has_error = std::any_of(report.diagnostics.begin(), report.diagnostics.end(),
                                       [](const ScriptDiagnostic& d) { return d.level == Severity::Error; });
    const std::vector<ScriptLine> header_lines = split_lines(code, wrapped.header.header_lines);
    explain_cargo_failure(report.diagnostics, outcome, header_lines, has_error ? Summary::Skip : Summary::Add);
  }
  report.ok = end == CargoEnd::Succeeded;
  report.cancelled = end == CargoEnd::Cancelled;
  return report;
}

void record_check_metric(const Engine& engine, const CargoOutcome& outcome, Clippy clippy) {
  json::Json extra = json::Json::object();
  extra["clippy"] = clippy == Clippy::Yes;
  record_metric(engine.home(), "check", std::chrono::duration<double, std::milli>(outcome.elapsed).count(),
                std::move(extra));
}

/// Under the job "{name}#check" and the build locks: writes the bin source and runs cargo check (or
/// clippy) on it.
async::awaitable<CheckReport> check_bin(Engine& engine, const std::string& name, const std::string& display_name,
                                        const std::string& code, const async::CancellationToken& cancel, Clippy clippy,
                                        const SettingsSnapshot& settings, const WrappedScript& wrapped,
                                        const CrateSet& set) {
  JobRegistration job(engine, name + "#check", cancel);
  // The bin source is shared with runs and checks of other processes.
  const Result<std::optional<BinBuildLocks>> locks = co_await lock_bin_build(engine, set, job.token());
  if (!locks) co_return failed_check(locks.error().text());
  if (!*locks) co_return cancelled_check();

  const Result<std::string> bin = co_await write_script_bin_on_pool(engine, name, set, wrapped.main_rs);
  if (!bin) co_return failed_check(bin.error().text());

  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  const DiagnosticContext context = script_context(wrapped, *bin, display_name);
  const CargoCommand command = clippy == Clippy::Yes ? CargoCommand::Clippy : CargoCommand::Check;
  const Result<CargoOutcome> outcome =
      co_await run_cargo(engine, settings, set.folder, *bin, context, nullptr, job.token(), command, /*release=*/false);
  job.finish();
  if (!outcome) co_return failed_check("cargo failed to start: " + outcome.error().text());
  CheckReport report = read_check_outcome(*outcome, code, wrapped);
  record_check_metric(engine, *outcome, clippy);
  co_return report;
}

async::awaitable<CheckReport> check_script(Engine& engine, const std::string& name, const std::string& display_name,
                                           const std::string& code, const async::CancellationToken& cancel,
                                           Clippy clippy) {
  const SettingsSnapshot settings = snapshot_settings(engine);
  if (!path_is_file(settings.toolchain.cargo)) co_return failed_check("cargo was not found");
  const AnalysedScript analysed = analyse_script(engine, name, code);
  if (!analysed.wrapped) {
    CheckReport report;
    report.diagnostics.push_back(header_error_diagnostic(analysed.wrapped.error()));
    co_return report;
  }
  const WrappedScript& wrapped = *analysed.wrapped;
  const Result<CrateSet> set = co_await prepare_script_set(engine, settings.settings, analysed);
  if (!set) co_return failed_check(set.error().text());
  co_return co_await check_bin(engine, name, display_name, code, cancel, clippy, settings, wrapped, *set);
}

}  // namespace

async::awaitable<CheckReport> run_check(Engine& engine, std::string name, std::string display_name, std::string code,
                                        async::CancellationToken cancel, Clippy clippy) {
  const auto start = Clock::now();
  CheckReport report;
  try {
    report = co_await check_script(engine, name, display_name, code, cancel, clippy);
  } catch (const std::exception& e) {
    // The check never fails as a call; what escaped the steps becomes its diagnostic.
    report = CheckReport{};
    report.diagnostics.push_back(engine_diagnostic(e.what()));
  }
  report.elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  co_return report;
}

}  // namespace zephrin::core
