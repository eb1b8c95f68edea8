#include "core/engine/check.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "core/async/runtime.h"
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

async::awaitable<CheckReport> check_script(Engine& engine, const std::string& name, const std::string& display_name,
                                           const std::string& code, const async::CancellationToken& cancel,
                                           Clippy clippy) {
  CheckReport report;
  const SettingsSnapshot settings = snapshot_settings(engine);
  if (!path_is_file(settings.toolchain.cargo)) {
    report.diagnostics.push_back(engine_diagnostic("cargo was not found"));
    co_return report;
  }

  const AnalysedScript analysed = analyse_script(engine, name, code);
  if (!analysed.wrapped) {
    report.diagnostics.push_back(header_error_diagnostic(analysed.wrapped.error()));
    co_return report;
  }
  const WrappedScript& wrapped = *analysed.wrapped;

  auto prepare = [&engine, &settings, &analysed, &wrapped] {
    return prepare_crate_set(engine, settings.settings, analysed.folder, wrapped.header);
  };
  const Result<CrateSet> set = co_await async::run_blocking(std::move(prepare));
  if (!set) {
    report.diagnostics.push_back(engine_diagnostic(set.error().text()));
    co_return report;
  }

  JobRegistration job(engine, name + "#check", cancel);
  auto guard = co_await engine.lock_build(job.token());
  if (!guard) {
    report.cancelled = true;
    co_return report;
  }
  // The bin source is shared with runs and checks of other processes.
  const auto set_lock = co_await lock_crate_set(*set, job.token());
  if (!set_lock) {
    report.diagnostics.push_back(engine_diagnostic(set_lock.error().text()));
    co_return report;
  }
  if (!*set_lock) {
    report.cancelled = true;
    co_return report;
  }

  auto write_bin = [&engine, &name, &set, &wrapped] { return write_script_bin(engine, name, *set, wrapped.main_rs); };
  const Result<std::string> bin = co_await async::run_blocking(std::move(write_bin));
  if (!bin) {
    report.diagnostics.push_back(engine_diagnostic(bin.error().text()));
    co_return report;
  }

  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  const DiagnosticContext context{.bin_name = *bin,
                                  .display_name = display_name,
                                  .script_lines = wrapped.line_count,
                                  .leading_attributes = wrapped.leading_attributes,
                                  .inserted_texts = wrapped.inserted_texts,
                                  .module_files = wrapped.module_files};
  const Result<CargoOutcome> outcome =
      co_await run_cargo(engine, settings, set->folder, *bin, context, nullptr, job.token(),
                         clippy == Clippy::Yes ? CargoCommand::Clippy : CargoCommand::Check, BuildProfile::Dev);
  job.finish();

  if (!outcome) {
    report.diagnostics.push_back(engine_diagnostic("cargo failed to start: " + outcome.error().text()));
    co_return report;
  }

  report.diagnostics = outcome->messages.diagnostics;
  const bool succeeded = build_succeeded(*outcome);
  if (outcome->holder_lost) {
    report.diagnostics.push_back(engine_diagnostic(holder_lost_text("cargo")));
  } else if (!outcome->cancelled && !succeeded) {
    // A failed check that already carries an error needs no summary of cargo's text.
    const bool has_error = std::any_of(report.diagnostics.begin(), report.diagnostics.end(),
                                       [](const ScriptDiagnostic& d) { return d.level == Severity::Error; });
    const std::vector<ScriptLine> header_lines = split_lines(code, wrapped.header.header_lines);
    explain_cargo_failure(report.diagnostics, *outcome, header_lines, has_error ? Summary::Skip : Summary::Add);
  }

  json::Json extra = json::Json::object();
  extra["clippy"] = clippy == Clippy::Yes;
  record_metric(engine.home(), "check", std::chrono::duration<double, std::milli>(outcome->elapsed).count(),
                std::move(extra));

  report.ok = !outcome->cancelled && succeeded;
  report.cancelled = outcome->cancelled;
  co_return report;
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
