// A name of one's own for a file that others may replace: a hard link in a private folder, taken so
// that what is run or read later is the file as it was when linked, whatever happens to the original.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace zephrin::core::platform {

/// Owns a private folder under a parent and the one link in it; removes both when dropped.
class PrivateLink {
 public:
  PrivateLink() = default;
  PrivateLink(PrivateLink&& other) noexcept;
  PrivateLink& operator=(PrivateLink&& other) noexcept;
  PrivateLink(const PrivateLink&) = delete;
  PrivateLink& operator=(const PrivateLink&) = delete;
  ~PrivateLink();

  /// The link: the folder joined with the original's file name.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  friend Result<PrivateLink> link_privately(const std::filesystem::path& file, const std::filesystem::path& parent);
  PrivateLink(std::filesystem::path folder, std::filesystem::path path);
  void remove();

  std::filesystem::path folder_;
  std::filesystem::path path_;
};

/// Links the regular file `file` into a new folder of its own (0700) below `parent`, which is
/// created when missing and must lie on the file's file system; where no hard link can be made the
/// file is copied instead. Folders that processes which have ended left there are removed first.
Result<PrivateLink> link_privately(const std::filesystem::path& file, const std::filesystem::path& parent);

}  // namespace zephrin::core::platform
