// History copies: a run that asks for it leaves the script's text in <home>/history/<safe name>/,
// one file per distinct consecutive version, named by the local time, at most 200 per folder.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zephrin::core {

/// One history copy found in a folder.
struct HistoryEntry {
  std::filesystem::path path;
  std::string stem;  ///< the file name without ".rs"; sorts in time order as bytes

  bool operator==(const HistoryEntry&) const = default;
};

/// How many copies a folder keeps.
inline constexpr std::size_t kHistoryLimit = 200;

/// <home>/history/<bin_safe_name(script_name)>; names with the same safe name share it.
std::filesystem::path history_folder(const std::filesystem::path& home, std::string_view script_name);

/// The regular files of `folder` whose extension is exactly "rs" and whose stem is valid UTF-8, in
/// no particular order; other files are never touched. An unreadable folder gives none.
std::vector<HistoryEntry> list_history_files(const std::filesystem::path& folder);

/// "%Y%m%d-%H%M%S-%3f" of `instant` in the local time zone (milliseconds, three digits).
std::string history_stamp(const timespec& instant);

/// `folder`/`stamp`.rs, or when that exists `stamp`-1.rs, -2.rs, ...: the first name not present.
std::filesystem::path next_history_path(const std::filesystem::path& folder, std::string_view stamp);

/// Stores `text` unless it equals the newest copy, then prunes the folder to the newest 200 copies.
/// Meant for the blocking pool; never fails the caller: a failed write is logged, other failures
/// are ignored.
void snapshot_history_blocking(std::filesystem::path home, std::string script_name, std::string text);

/// Runs `snapshot_history_blocking` on the blocking pool without waiting for it: work that
/// `async::finish_work_before_exit` waits for.
void start_history_copy(std::filesystem::path home, std::string script_name, std::string text);

}  // namespace zephrin::core
