#include "core/platform/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace zephrin::core::platform {

Result<void> ensure_private_folder(const std::filesystem::path& folder) {
  // "a/b/" names the folder b.
  const auto path = folder.has_filename() ? folder : folder.parent_path();
  std::error_code ec;
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(os_error(ec).context("could not create " + parent.string()));
  }
  if (::mkdir(path.c_str(), 0700) == 0) {
    // The umask may have taken bits away; the owner needs all three.
    if (::chmod(path.c_str(), 0700) != 0)
      return std::unexpected(os_error(errno).context("could not set the mode of " + path.string()));
    return {};
  }
  const int err = errno;
  if (err == EEXIST && std::filesystem::is_directory(path, ec)) return {};
  return std::unexpected(os_error(err).context("could not create " + path.string()));
}

}  // namespace zephrin::core::platform
