/*
 * Gives a file a second name inside a fresh folder that carries this process's pid, and removes
 * that folder when its owner is dropped. Each call first clears folders under the same parent
 * whose pid no longer exists, since a killed process runs no destructor. An empty folder path
 * marks an object that owns nothing, which is how moved-from objects avoid deleting the folder
 * they gave away.
 */
#include "core/platform/private_link.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>
#include <utility>

#include "core/platform/file_error_linux.h"

namespace zephrin::core::platform {
namespace fs = std::filesystem;
namespace {

// Folders are named "{pid}-{random}": one whose process is gone was left by a crash or a kill.
void remove_folders_of_ended_processes(const fs::path& parent) {
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    int pid = 0;
    const auto [rest, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // "123-abc" gives 123 with rest at the dash; "123" and "abc-1" are skipped. "-5-x" parses as
    // -5, and kill would take such a number for a process group.
    if (parsed != std::errc() || rest == name.data() + name.size() || *rest != '-' || pid <= 0) continue;
    // Signal 0 only tests for existence. EPERM means the process lives under another user, so
    // ESRCH alone lets the folder go.
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

bool links_cannot_be_made(int code) { return code == EXDEV || code == EPERM || code == EMLINK || code == ENOTSUP; }

}  // namespace

PrivateLink::PrivateLink(fs::path folder, fs::path path) : folder_(std::move(folder)), path_(std::move(path)) {}

PrivateLink::PrivateLink(PrivateLink&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), path_(std::exchange(other.path_, {})) {}

PrivateLink& PrivateLink::operator=(PrivateLink&& other) noexcept {
  if (this != &other) {
    remove();
    folder_ = std::exchange(other.folder_, {});
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

PrivateLink::~PrivateLink() { remove(); }

void PrivateLink::remove() {
  if (folder_.empty()) return;
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
  folder_.clear();
  path_.clear();
}

Result<PrivateLink> link_privately(const fs::path& file, const fs::path& parent) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(file_error(ec.value(), parent));
  remove_folders_of_ended_processes(parent);

  std::string pattern = (parent / (std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return std::unexpected(file_error(errno, parent));
  // Owned before the link is tried, so each error return below also removes the new folder.
  PrivateLink owned(pattern, fs::path(pattern) / file.filename());

  if (::link(file.c_str(), owned.path().c_str()) == 0) return owned;
  const int code = errno;
  if (!links_cannot_be_made(code)) return std::unexpected(file_error(code, file));
  // A copy has its own contents, so unlike a link it does not follow later writes into the
  // original.
  fs::copy_file(file, owned.path(), ec);
  if (ec) return std::unexpected(file_error(ec.value(), file));
  return owned;
}

}  // namespace zephrin::core::platform
