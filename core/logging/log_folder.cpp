/*
 * Locates and creates the logs folder and lists files in it by name. Creation reports its errors
 * to the caller, whereas listing treats an unreadable folder as an empty one.
 */
#include "core/logging/log_folder.h"

#include <algorithm>

#include "core/platform/file.h"
#include "core/platform/private_folder.h"
#include "core/text/utf8.h"

namespace zephrin::core {
namespace fs = std::filesystem;
namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The text after the last full stop; a name whose only full stop leads has none.
bool has_extension(std::string_view name, std::string_view extension) {
  // Position 0 is excluded, so ".log" has no extension, while "app.1.LOG" has "LOG".
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return ascii_iequal(name.substr(dot + 1), extension);
}

}  // namespace

fs::path logs_folder(const fs::path& home) { return home / "logs"; }

Result<void> create_real_folder(const fs::path& folder) {
  fs::path parent = folder.parent_path();
  // A bare relative name such as "logs" has no parent part, so the current folder stands in.
  if (parent.empty()) parent = ".";
  auto made = platform::create_folders_below(parent, folder.filename());
  if (!made) return std::unexpected(made.error());
  return {};
}

Result<void> create_logs_folder(const fs::path& home) {
  // An empty home makes the logs path just "logs", relative to the current folder, and there is no
  // home folder to create first.
  if (!home.empty())
    if (auto made = platform::ensure_private_folder(home); !made) return made;
  return create_real_folder(logs_folder(home));
}

std::vector<fs::path> list_named_files(const fs::path& folder, std::string_view prefix, std::string_view extension) {
  std::vector<fs::path> kept;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return kept;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!has_extension(name, extension)) continue;
    if (!is_valid_utf8(name) || !std::string_view(name).starts_with(prefix)) continue;
    kept.push_back(it->path());
  }
  // Directory iteration has no defined order; list_log_files relies on this sort when it takes the
  // last entry as the newest.
  std::sort(kept.begin(), kept.end());
  return kept;
}

}  // namespace zephrin::core
