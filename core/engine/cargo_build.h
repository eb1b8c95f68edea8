// The engine's cargo runs: one run of cargo with the engine's policy around it, the rust-lld linker
// when the settings and the host allow it (given up for good once it is missing) and one offline
// retry when the registry cannot be reached.
#pragma once

#include <filesystem>
#include <string>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/cargo/cargo.h"
#include "core/diagnostics/context.h"
#include "core/engine/engine.h"
#include "core/engine/settings_snapshot.h"
#include "core/error.h"
#include "core/output/run_events.h"
#include "core/toolchain/toolchain.h"

namespace zephrin::core {

/// Builds, checks, lints or test-builds `bin` of the crate-set package in `folder` with the
/// snapshot's toolchain, with the target folder under the engine's home. Takes no lock: callers hold
/// the engine's build lock. `release` builds the release profile.
async::awaitable<Result<CargoOutcome>> run_cargo(Engine& engine, const SettingsSnapshot& settings,
                                                 const std::filesystem::path& folder, const std::string& bin,
                                                 const DiagnosticContext& context, const RunEventSink& sink,
                                                 const async::CancellationToken& cancel, CargoCommand command,
                                                 bool release);

}  // namespace zephrin::core
