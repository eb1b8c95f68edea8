/*
 * Resolves the toolchain from the same settings copy it returns, so the two agree even if the
 * engine's settings change later.
 */
#include "core/engine/settings_snapshot.h"

#include <utility>

namespace zephrin::core {

SettingsSnapshot snapshot_settings(const Engine& engine) {
  Settings settings = engine.settings_snapshot();
  Toolchain toolchain = resolve_toolchain(settings);
  return SettingsSnapshot{std::move(settings), std::move(toolchain)};
}

}  // namespace zephrin::core
