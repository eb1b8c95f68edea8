#include "core/engine/cargo_build.h"

#include "core/logging/log.h"
#include "core/platform/host.h"

namespace zephrin::core {
namespace {

/// Whether the toolchain's host is a Windows MSVC host: rustc is asked only where it can be one.
async::awaitable<bool> host_is_msvc(const Toolchain& toolchain) {
  if (!platform::toolchain_host_may_be_msvc()) co_return false;
  co_return co_await query_msvc_host(toolchain);
}

/// The engine's `msvc_host`, learnt by the first build that needs it.
async::awaitable<bool> engine_msvc_host(Engine& engine, const Toolchain& toolchain) {
  co_return co_await engine.msvc_host([&toolchain] { return host_is_msvc(toolchain); });
}

}  // namespace

async::awaitable<Result<CargoOutcome>> run_cargo(Engine& engine, const SettingsSnapshot& settings,
                                                 const std::filesystem::path& folder, const std::string& bin,
                                                 const DiagnosticContext& context, const RunEventSink& sink,
                                                 const async::CancellationToken& cancel, CargoCommand command,
                                                 bool release) {
  CargoJob job{.folder = folder,
               .target_dir = target_dir_of(engine.home()),
               .bin = bin,
               .toolchain = settings.toolchain,
               .command = command,
               .release = release,
               .use_lld = false,
               .offline = false};
  // The host is asked only when every cheaper test passed.
  if (command == CargoCommand::Build && settings.settings.use_lld && !engine.lld_disabled())
    job.use_lld = co_await engine_msvc_host(engine, settings.toolchain);

  for (;;) {
    auto outcome = co_await run_cargo_once(job, context, sink, cancel);
    if (!outcome) co_return outcome;
    if (cargo_end(*outcome) != CargoEnd::Failed) co_return outcome;
    if (job.use_lld && stderr_says_lld_missing(outcome->stderr_text)) {
      log::warn(kEngineLogTarget, "rust-lld not found; falling back to the default linker");
      engine.disable_lld();
      job.use_lld = false;
      continue;
    }
    if (stderr_says_network_failure(outcome->stderr_text)) {
      log::info(kEngineLogTarget, "network unavailable; retrying offline");
      job.offline = true;
      co_return co_await run_cargo_once(job, context, sink, cancel);
    }
    co_return outcome;
  }
}

}  // namespace zephrin::core
