#include <system_error>

#include "core/export/export.h"

#include "core/export/install_copy.h"
#include "core/platform/file.h"

namespace zephrin::core {

Result<void> copy_folder_tree(const std::filesystem::path& source, const std::filesystem::path& destination) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(os_error(ec));

  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(os_error(ec));
  for (const fs::directory_iterator end; it != end;) {
    const fs::directory_entry& entry = *it;
    const fs::path target = destination / entry.path().filename();
    // A link to a folder is not followed: copied as a file it fails, rather than looping.
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) return std::unexpected(os_error(ec));
    if (fs::is_directory(status)) {
      // A link planted where a sub-folder goes is refused, so nothing is copied out of `destination`.
      if (auto made = platform::create_folders_below(destination, entry.path().filename()); !made)
        return std::unexpected(made.error());
      if (auto copied = copy_folder_tree(entry.path(), target); !copied) return copied;
    } else {
      // Only a regular file (after links) is read, so a pipe cannot stall the copy; the copy is
      // renamed into place, so a link planted at `target` is replaced, never written through.
      if (auto copied = install_copy(entry.path(), target); !copied) return copied;
    }
    it.increment(ec);
    if (ec) return std::unexpected(os_error(ec));
  }
  return {};
}

}  // namespace zephrin::core
