// The settings one run, check or warm-up goes by: a single snapshot of the engine's, taken at its
// start and passed along its steps, with the toolchain they name.
#pragma once

#include "core/engine/engine.h"
#include "core/settings/settings.h"
#include "core/toolchain/toolchain.h"

namespace zephrin::core {

struct SettingsSnapshot {
  Settings settings;
  Toolchain toolchain;
};

/// Snapshots the engine's settings and looks up the toolchain they name.
SettingsSnapshot snapshot_settings(const Engine& engine);

}  // namespace zephrin::core
