#include "core/fsutil/fsutil.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <iterator>
#include <fstream>

namespace zephrin::core {
namespace {

constexpr int kRenameAttempts = 20;
constexpr auto kRenamePause = std::chrono::milliseconds(10);

// Together with the process id this makes every temporary name unique, across threads and processes.
std::atomic<std::uint64_t> temp_counter{0};

std::unexpected<Error> errno_error() { return std::unexpected(os_error(errno)); }

Result<void> write_all(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// The permission bits the new file should end up with when they are not 0644 less the umask: an
// existing target's own bits, so that replacing a file never drops its executable bit.
std::optional<mode_t> existing_mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_mode & 0777;
}

// Creates the temporary file and fills it; on failure nothing of it is left behind.
Result<void> write_temp(const std::filesystem::path& temp, std::string_view bytes,
                        std::optional<mode_t> mode) {
  // O_EXCL|O_NOFOLLOW: never write through a file or link that someone else put at our name.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno_error();
  Result<void> result;
  if (mode && ::fchmod(fd, *mode) != 0) result = errno_error();
  if (result) result = write_all(fd, bytes);
  // close can report a deferred write error (NFS, quota); such a file must not replace the target.
  if (::close(fd) != 0 && result && errno != EINTR) result = errno_error();
  if (!result) ::unlink(temp.c_str());
  return result;
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error(ec));

  // A Linux file name is bytes, so the name is used as it stands: no conversion can fail.
  const std::string name = path.filename().string();
  const std::uint64_t counter = temp_counter.fetch_add(1, std::memory_order_relaxed);
  const std::filesystem::path temp =
      folder / ("." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter) + ".tmp");

  if (auto written = write_temp(temp, bytes, existing_mode(path)); !written) return written;

  int last_error = 0;
  for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
    if (::rename(temp.c_str(), path.c_str()) == 0) return {};
    last_error = errno;
    std::this_thread::sleep_for(kRenamePause);
  }
  ::unlink(temp.c_str());
  return std::unexpected(os_error(last_error));
}

Result<WriteOutcome> write_if_changed(const std::filesystem::path& path, std::string_view bytes) {
  bool same = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    // A size that differs already answers the question without reading.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) == bytes.size()) {
      std::string current;
      char buf[65536];
      bool ok = true;
      while (current.size() <= bytes.size()) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
          if (errno == EINTR) continue;
          ok = false;
          break;
        }
        if (n == 0) break;
        current.append(buf, static_cast<std::size_t>(n));
      }
      same = ok && current == bytes;
    }
    ::close(fd);
  }
  if (same) return WriteOutcome::Unchanged;
  if (auto written = write_file_atomic(path, bytes); !written) return std::unexpected(written.error());
  return WriteOutcome::Changed;
}

std::string short_hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 8) {
    // Only an allocation failure inside libcrypto gets here; a made-up name could collide with a
    // real one and mix up crate sets, so there is no answer to give.
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(16);
  for (int i = 0; i < 8; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace zephrin::core
