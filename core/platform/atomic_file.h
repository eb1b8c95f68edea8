// A file that replaces its target in one rename, only when asked to: readers see the old content or
// the new one, never a part of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/platform/fd.h"

namespace zephrin::core::platform {

/// The bytes go to a fresh temporary file ".{name}.{pid}.{counter}.tmp" beside the target (one
/// counter for the whole process, so no two writers share a name); `commit()` renames it over the
/// target. Dropped without a successful commit, the temporary file is removed and the target is
/// untouched. The folder must exist. Moves; not for several threads at once.
class AtomicFile {
 public:
  /// Creates the temporary file with O_CREAT|O_EXCL|O_NOFOLLOW, so nothing that someone else put at
  /// that name (a file, a link) is ever written through. With `permissions` the file gets exactly
  /// those bits (not masked by the umask); without, it keeps the bits of a regular file it replaces,
  /// or 0644 less the umask when there is none.
  static Result<AtomicFile> create(const std::filesystem::path& target,
                                   std::optional<std::uint32_t> permissions = std::nullopt);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  /// Appends `bytes` to the temporary file.
  Result<void> write(std::string_view bytes);

  /// Closes the temporary file (a deferred write error fails the commit) and renames it over the
  /// target, replacing what is there. A rename that fails is tried again, 20 times in all with a
  /// pause of 10 ms after each failure, and its last error returned. Afterwards, committed or not,
  /// the object holds nothing.
  Result<void> commit();

  [[nodiscard]] const std::filesystem::path& target() const { return target_; }
  [[nodiscard]] const std::filesystem::path& temporary() const { return temporary_; }

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temporary, Fd fd);
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  Fd fd_;
};

}  // namespace zephrin::core::platform
