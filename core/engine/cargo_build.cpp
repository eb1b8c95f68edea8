#include "core/engine/cargo_build.h"

#include "core/logging/log.h"

namespace zephrin::core {
namespace {

constexpr std::string_view kEngineTarget = "zephrin_core::engine";

/// The engine's `msvc_host`, asking rustc the first time only.
async::awaitable<bool> engine_msvc_host(Engine& engine, const Toolchain& toolchain) {
  co_return co_await engine.msvc_host().get_or_init([&toolchain] { return query_msvc_host(toolchain); });
}

}  // namespace

async::awaitable<Result<CargoOutcome>> run_cargo(Engine& engine, const Toolchain& toolchain,
                                                 const std::filesystem::path& folder, const std::string& bin,
                                                 const DiagnosticContext& context, const RunEventSink& sink,
                                                 const async::CancellationToken& cancel, CargoCommand command,
                                                 bool release) {
  CargoJob job{.folder = folder,
               .target_dir = target_dir_of(engine.home()),
               .bin = bin,
               .toolchain = toolchain,
               .command = command,
               .release = release,
               .use_lld = false,
               .offline = false};
  // The host is asked only when every cheaper test passed.
  if (command == CargoCommand::Build && engine.settings_snapshot().use_lld && !engine.lld_disabled().load())
    job.use_lld = co_await engine_msvc_host(engine, toolchain);

  for (;;) {
    auto outcome = co_await run_cargo_once(job, context, sink, cancel);
    if (!outcome) co_return outcome;
    if (outcome->cancelled || build_succeeded(*outcome)) co_return outcome;
    if (job.use_lld && stderr_says_lld_missing(outcome->stderr_text)) {
      log::warn(kEngineTarget, "rust-lld not found; falling back to the default linker");
      engine.lld_disabled().store(true);
      job.use_lld = false;
      continue;
    }
    if (stderr_says_network_failure(outcome->stderr_text)) {
      log::info(kEngineTarget, "network unavailable; retrying offline");
      job.offline = true;
      co_return co_await run_cargo_once(job, context, sink, cancel);
    }
    co_return outcome;
  }
}

}  // namespace zephrin::core
