#include "core/platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "core/platform/file.h"
#include "core/platform/file_error_linux.h"

namespace zephrin::core::platform {
namespace fs = std::filesystem;
namespace {

constexpr int kRenameAttempts = 20;
constexpr auto kRenamePause = std::chrono::milliseconds(10);

// With the process id this makes every temporary name unique across threads and processes.
std::atomic<std::uint64_t> temp_counter{0};

fs::path temporary_beside(const fs::path& target) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // A Linux file name is bytes, so the name is used as it stands: no conversion can fail.
  const std::uint64_t counter = temp_counter.fetch_add(1, std::memory_order_relaxed);
  return folder /
         ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." + std::to_string(counter) + ".tmp");
}

// Replacing a file must not drop its executable bit.
std::optional<mode_t> existing_mode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_mode & 0777;
}

}  // namespace

AtomicFile::AtomicFile(fs::path target, fs::path temporary, Fd fd)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::exchange(other.temporary_, {})), fd_(std::move(other.fd_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temporary_ = std::exchange(other.temporary_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  fd_.reset();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

Result<AtomicFile> AtomicFile::create(const fs::path& target, std::optional<std::uint32_t> permissions) {
  fs::path temporary = temporary_beside(target);
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(file_error(errno, temporary));
  AtomicFile file(target, std::move(temporary), std::move(fd));
  const std::optional<mode_t> mode = permissions ? std::optional<mode_t>(*permissions) : existing_mode(target);
  // fchmod is not masked by the umask.
  if (mode && ::fchmod(file.fd_.get(), *mode) != 0) return std::unexpected(file_error(errno, file.temporary_));
  return file;
}

Result<void> AtomicFile::write(std::string_view bytes) {
  if (!fd_) return std::unexpected(file_error(EBADF, temporary_));
  if (auto written = write_all(fd_.get(), bytes); !written) {
    Error error = written.error();
    error.path = temporary_.string();
    return std::unexpected(std::move(error));
  }
  return {};
}

Result<void> AtomicFile::commit() {
  if (!fd_) return std::unexpected(file_error(EBADF, temporary_));
  // close can report a deferred write error (NFS, quota): such a file must not replace the target.
  if (::close(fd_.release()) != 0 && errno != EINTR) {
    auto error = file_error(errno, temporary_);
    discard();
    return std::unexpected(std::move(error));
  }
  int last_error = 0;
  for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
    if (::rename(temporary_.c_str(), target_.c_str()) == 0) {
      temporary_.clear();
      return {};
    }
    last_error = errno;
    std::this_thread::sleep_for(kRenamePause);
  }
  discard();
  return std::unexpected(file_error(last_error, target_));
}

}  // namespace zephrin::core::platform
