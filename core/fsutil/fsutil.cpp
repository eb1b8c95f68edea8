/*
 * Whole-file reads and replacements built on the platform layer: the conditional write first reads
 * the target, capped at the new content's size, and goes on to the atomic write only when that
 * read fails or the bytes differ.
 */
#include "core/fsutil/fsutil.h"

#include <string>
#include <system_error>

#include "core/platform/atomic_file.h"
#include "core/platform/file.h"

namespace zephrin::core {

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path folder = path.parent_path();
  // A bare name such as "a.txt" has an empty parent path, so the current directory stands in for
  // it.
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error(ec));
  auto file = platform::AtomicFile::create(path);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

Result<WriteOutcome> write_if_changed(const std::filesystem::path& path, std::string_view bytes) {
  // A longer file fails the read at once: its size already answers the question.
  auto current = platform::read_file(path, platform::ReadLimits{.max_bytes = bytes.size()});
  // A shorter file reads without error and differs here; a missing or unreadable one falls through
  // to the write.
  if (current && *current == bytes) return WriteOutcome::Unchanged;
  if (auto written = write_file_atomic(path, bytes); !written) return std::unexpected(written.error());
  return WriteOutcome::Changed;
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto bytes = platform::read_file(path, platform::ReadLimits{.max_bytes = max_bytes});
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace zephrin::core
