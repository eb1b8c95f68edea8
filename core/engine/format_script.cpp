#include "core/engine/format_script.h"

#include <utility>

#include "core/engine/settings_snapshot.h"

namespace zephrin::core {

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
async::awaitable<FormatResult> format_script_code(const Engine& engine, std::string text) {
  const SettingsSnapshot settings = snapshot_settings(engine);
  co_return co_await format_code(settings.toolchain, settings.settings.edition, std::move(text));
}
#pragma GCC diagnostic pop

}  // namespace zephrin::core
