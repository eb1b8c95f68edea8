#include "core/engine/history.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "core/async/work_before_exit.h"
#include "core/crate_sets/bin_names.h"
#include "core/fsutil/fsutil.h"
#include "core/hash/short_hash.h"
#include "core/logging/log.h"
#include "core/logging/log_targets.h"
#include "core/platform/file.h"
#include "core/platform/system_time.h"
#include "core/text/utf8.h"

namespace zephrin::core {

std::filesystem::path history_folder(const std::filesystem::path& home, std::string_view script_name) {
  return home / "history" / bin_safe_name(script_name);
}

std::vector<HistoryEntry> list_history_files(const std::filesystem::path& folder) {
  std::vector<HistoryEntry> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    // Only regular files: a folder would be deleted by pruning, a pipe would block the read.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || path.extension() != ".rs") continue;
    std::string stem = path.stem().string();
    if (!is_valid_utf8(stem)) continue;
    entries.push_back({path, std::move(stem)});
  }
  return entries;
}

std::string history_stamp(const timespec& instant) {
  const std::tm local = platform::local_calendar_time(instant.tv_sec);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{:03}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec, instant.tv_nsec / 1'000'000);
}

std::filesystem::path next_history_path(const std::filesystem::path& folder, std::string_view stamp) {
  auto taken = [](const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
  };
  std::filesystem::path candidate = folder / fmt::format("{}.rs", stamp);
  for (std::uint64_t counter = 1; taken(candidate); ++counter) {
    candidate = folder / fmt::format("{}-{}.rs", stamp, counter);
  }
  return candidate;
}

void snapshot_history_blocking(std::filesystem::path home, std::string script_name, std::string text) {
  // Made (or checked) before anything is listed: a link planted at the folder would have the copy
  // written, and the pruning done, outside the home.
  auto made = platform::create_folders_below(home, history_folder({}, script_name));
  if (!made) {
    log::warn(kEngineLogTarget,
              fmt::format("history snapshot failed: {}", made.error().context(made.error().path).text()));
    return;
  }
  const std::filesystem::path& folder = *made;
  std::vector<HistoryEntry> entries = list_history_files(folder);
  std::sort(entries.begin(), entries.end(),
            [](const HistoryEntry& a, const HistoryEntry& b) { return a.stem > b.stem; });

  if (!entries.empty()) {
    // A copy of another length differs, so no more than the text's own length is read.
    auto newest = read_file_bytes(entries.front().path, text.size());
    if (newest && short_hash(*newest) == short_hash(text)) return;
  }

  const std::filesystem::path target = next_history_path(folder, history_stamp(platform::read_wall_clock()));
  if (auto written = write_file_atomic(target, text); !written) {
    log::warn(kEngineLogTarget, fmt::format("history snapshot failed: {}", written.error().text()));
    return;
  }

  // With the new copy, the newest 199 older ones make the limit.
  for (std::size_t i = kHistoryLimit - 1; i < entries.size(); ++i) {
    std::error_code ignored;
    std::filesystem::remove(entries[i].path, ignored);
  }
}

void start_history_copy(std::filesystem::path home, std::string script_name, std::string text) {
  // A program that exits while a copy runs would lose it, or leave its temporary file behind.
  async::spawn_before_exit([home = std::move(home), name = std::move(script_name), text = std::move(text)]() mutable {
    try {
      snapshot_history_blocking(std::move(home), std::move(name), std::move(text));
    } catch (const std::exception& e) {
      log::warn(kEngineLogTarget, fmt::format("history snapshot failed: {}", e.what()));
    }
  });
}

}  // namespace zephrin::core
