#include <system_error>

#include "core/export/export.h"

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
      if (auto copied = copy_folder_tree(entry.path(), target); !copied) return copied;
    } else {
      // copy_file refuses anything but a regular file (after links), so a pipe cannot stall the copy.
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
      if (ec) return std::unexpected(os_error(ec));
    }
    it.increment(ec);
    if (ec) return std::unexpected(os_error(ec));
  }
  return {};
}

}  // namespace zephrin::core
