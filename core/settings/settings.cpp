#include "core/settings/settings.h"

#include <exception>

#include <fmt/format.h>

#include "core/logging/log.h"
#include "core/platform/file.h"
#include "core/text/utf8.h"

namespace zephrin::core {

std::string SettingsError::text() const { return fmt::format("{} at line {} column {}", description, line, column); }

Settings load_settings(const std::filesystem::path& home) {
  Result<std::string> bytes;
  try {
    // Only a regular file: a FIFO or a device under that name would block or never end. A larger
    // file than settings ever need is not read at all.
    bytes = platform::read_file(home / "settings.json", {.max_bytes = kMaxSettingsBytes});
  } catch (const std::exception&) {  // no memory for the file: as good as unreadable
    return Settings{};
  }
  if (!bytes || !is_valid_utf8(*bytes)) return Settings{};
  auto settings = settings_from_json(*bytes);
  if (settings) return std::move(*settings);
  log::warn("zephrin_core::settings", "settings.json unreadable, using defaults: " + settings.error().text());
  return Settings{};
}

}  // namespace zephrin::core
