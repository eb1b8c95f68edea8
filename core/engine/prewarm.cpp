#include "core/engine/prewarm.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/async/runtime.h"
#include "core/crate_sets/warm.h"
#include "core/diagnostics/cargo_error_summary.h"
#include "core/diagnostics/context.h"
#include "core/engine/cargo_build.h"
#include "core/engine/script_setup.h"
#include "core/fsutil/fsutil.h"
#include "core/hash/short_hash.h"
#include "core/json/json.h"
#include "core/logging/log.h"
#include "core/metrics/metrics.h"
#include "core/process/process_end.h"

namespace zephrin::core {
namespace {

constexpr std::string_view kPrewarmLogTarget = "zephrin_mcp";
constexpr const char* kWarmBin = "s__warm";

// A marker lost to a failed write only means the set is warmed again later. Written by rename, so a
// link planted at the marker is replaced, never written through.
void write_marker(const CrateSet& set, std::string_view profile) {
  const std::string hash = short_hash(read_file_bytes(set.folder / "Cargo.toml", kMaxSetManifestBytes).value_or(""));
  (void)write_file_atomic(warm_marker_path(set.folder, profile), hash);
}

/// How the task ended; decides its one log event.
struct TaskWarm {};
struct TaskCancelled {};
struct TaskFailure {
  std::string text;
};
using TaskResult = std::variant<TaskWarm, TaskCancelled, TaskFailure>;

// Why a warm-up build that was not cancelled did not succeed, in words a log reader can act on.
std::string failure_text(const CargoOutcome& outcome) {
  if (cargo_end(outcome) == CargoEnd::HolderLost) return holder_lost_text("cargo");
  if (auto summary = summarize_cargo_error(outcome.stderr_text, {})) return summary->message;
  if (auto killed = cargo_signal_text(outcome)) return *killed;
  if (auto exited = cargo_exit_text(outcome)) return *exited;
  return "cargo reported that the build did not succeed";
}

async::awaitable<TaskResult> warm_default_set(Engine& engine, const async::CancellationToken& shutdown) {
  const SettingsSnapshot settings = snapshot_settings(engine);
  const AnalysedScript analysed = analyse_script(engine, std::nullopt, "");
  if (!analysed.wrapped) {
    co_return TaskFailure{"line " + std::to_string(analysed.wrapped.error().line) + ": " +
                          analysed.wrapped.error().message};
  }
  const ScriptHeader& header = analysed.wrapped->header;
  auto prepare = [&engine, &settings, &header] {
    return prepare_crate_set(engine, settings.settings, std::nullopt, header);
  };
  Result<CrateSet> set = co_await async::run_blocking(std::move(prepare));
  if (!set) co_return TaskFailure{set.error().text()};
  if (is_crate_set_warm(set->folder, profile_name(/*release=*/false))) co_return TaskWarm{};

  auto guard = co_await engine.lock_build(shutdown);
  if (!guard) co_return TaskCancelled{};

  WarmUpResult result = co_await prewarm_build_workspace(nullptr, engine, settings, *set, shutdown, /*release=*/false);
  guard->unlock();
  if (std::holds_alternative<AlreadyWarm>(result)) co_return TaskWarm{};
  if (auto* error = std::get_if<Error>(&result)) co_return TaskFailure{error->text()};
  const auto& outcome = std::get<CargoOutcome>(result);
  const CargoEnd end = cargo_end(outcome);
  if (end == CargoEnd::Succeeded) co_return TaskWarm{};
  if (end == CargoEnd::Cancelled) co_return TaskCancelled{};
  // A failed build is logged as the failure it is, so an offline machine or a broken toolchain
  // shows up in the log instead of passing for a shutdown.
  co_return TaskFailure{failure_text(outcome)};
}

}  // namespace

bool warm_up_succeeded(const CargoOutcome& outcome) { return cargo_end(outcome) == CargoEnd::Succeeded; }

const char* profile_name(bool release) { return release ? "release" : "dev"; }

async::awaitable<WarmUpResult> prewarm_build_workspace(RunEventSink sink, Engine& engine,
                                                       const SettingsSnapshot& settings, const CrateSet& set,
                                                       async::CancellationToken cancel, bool release) {
  const std::string profile = profile_name(release);
  if (is_crate_set_warm(set.folder, profile)) co_return AlreadyWarm{};

  const std::vector<std::string> crates = dependency_names(set.key.dependencies);
  if (sink) {
    RunEvent event{RunEvent::Stage{RunStage{RunStage::PreparingCrates{crates}}}};
    send_event(sink, std::move(event));
  }

  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  const DiagnosticContext context{.bin_name = kWarmBin, .display_name = "crates", .script_lines = 0};
  const std::string bin = kWarmBin;
  Result<CargoOutcome> outcome =
      co_await run_cargo(engine, settings, set.folder, bin, context, sink, cancel, CargoCommand::Build, release);
  if (!outcome) co_return std::move(outcome.error());

  if (warm_up_succeeded(*outcome)) {
    write_marker(set, profile);
    json::Json extra = json::Json::object();
    extra["crates"] = crates;
    extra["profile"] = profile;
    const double ms = std::chrono::duration<double, std::milli>(outcome->elapsed).count();
    record_metric(engine.home(), "prewarm.build", ms, std::move(extra));
  }
  co_return std::move(*outcome);
}

async::awaitable<void> prewarm_task(std::shared_ptr<Engine> engine, async::CancellationToken shutdown) {
  TaskResult result = TaskCancelled{};
  try {
    result = co_await warm_default_set(*engine, shutdown);
  } catch (const std::exception& e) {
    // Nobody awaits this task: whatever escaped ends it as a logged failure.
    result = TaskFailure{e.what()};
  }
  if (std::holds_alternative<TaskWarm>(result)) {
    log::info(kPrewarmLogTarget, "build workspace is warm");
  } else if (std::holds_alternative<TaskCancelled>(result)) {
    log::info(kPrewarmLogTarget, "pre-warm was cancelled");
  } else {
    log::warn(kPrewarmLogTarget, "pre-warm failed: " + std::get<TaskFailure>(result).text);
  }
  engine.reset();
}

}  // namespace zephrin::core
