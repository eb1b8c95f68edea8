// Building a crate set's dependencies ahead of the scripts that need them: the warm-up bin of one
// set, and the background task that warms the default set when the MCP server starts.
#pragma once

#include <memory>
#include <variant>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/cargo/cargo.h"
#include "core/crate_sets/crate_sets.h"
#include "core/engine/cargo_build.h"
#include "core/engine/engine.h"
#include "core/engine/settings_snapshot.h"
#include "core/error.h"
#include "core/output/run_events.h"
#include "core/toolchain/toolchain.h"

namespace zephrin::core {

/// The set's marker for the profile matched: nothing was built.
struct AlreadyWarm {
  bool operator==(const AlreadyWarm&) const = default;
};

/// Already warm, the warm-up build's outcome, or the error of starting or waiting for cargo.
using WarmUpResult = std::variant<AlreadyWarm, CargoOutcome, Error>;

/// `cargo_end` says the build succeeded.
bool warm_up_succeeded(const CargoOutcome& outcome);

/// "release" or "dev".
const char* profile_name(bool release);

/// Builds the set's "s__warm" bin (all of its dependencies) unless the set is warm for the profile;
/// on success writes the marker and the "prewarm.build" metric. The caller holds the build lock.
async::awaitable<WarmUpResult> prewarm_build_workspace(RunEventSink sink, Engine& engine,
                                                       const SettingsSnapshot& settings, const CrateSet& set,
                                                       async::CancellationToken cancel, bool release);

/// Warms the default crate set in the dev profile, under the build lock, until `shutdown` is
/// cancelled; logs how it ended. Spawned once by the MCP main and not awaited.
async::awaitable<void> prewarm_task(std::shared_ptr<Engine> engine, async::CancellationToken shutdown);

}  // namespace zephrin::core
