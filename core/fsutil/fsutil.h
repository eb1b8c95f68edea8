// File utilities that many modules share: replacing a file in one rename, and rewriting it only when
// its bytes differ.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zephrin::core {

/// Whether `write_if_changed` replaced the file.
enum class WriteOutcome { Changed, Unchanged };

/// Replaces `path` with `bytes` so that a reader sees either the old or the new content, never a part:
/// the bytes go to a fresh temporary file ".{name}.{pid}.{counter}.tmp" beside the target, which is
/// then renamed over it. Missing parent folders are created first. A new file gets mode 0644 less the
/// umask; an existing regular file keeps its permission bits. On failure the target is unchanged, no
/// temporary file is left and the error is that of the failing system call. Blocks the calling
/// thread; a rename that keeps failing is tried 20 times, 10 ms apart. Safe to call from several
/// threads and processes at once.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

/// The whole file as bytes; none when it is not a regular file, cannot be read or holds more than
/// `max_bytes` (a larger file is not read at all).
std::optional<std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t max_bytes);

/// Writes with `write_file_atomic` only when the file's bytes differ from `bytes` (or it cannot be
/// read), so unchanged files keep their times and cargo's change detection stays quiet.
Result<WriteOutcome> write_if_changed(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zephrin::core
