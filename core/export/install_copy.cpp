#include "core/export/install_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "core/platform/fd.h"

namespace zephrin::core {
namespace {

std::filesystem::path temporary_beside(const std::filesystem::path& destination) {
  static std::atomic<unsigned long> counter{0};
  const std::string name = "." + destination.filename().string() + "." + std::to_string(::getpid()) + "." +
                           std::to_string(counter.fetch_add(1)) + ".tmp";
  return destination.parent_path() / name;
}

Result<void> copy_bytes(int from, int to) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    if (n == 0) return {};
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(os_error(errno));
      done += w;
    }
  }
}

}  // namespace

Result<void> install_copy(const std::filesystem::path& source, const std::filesystem::path& destination) {
  platform::Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(os_error(errno));
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(os_error(EINVAL));

  const std::filesystem::path temporary = temporary_beside(destination);
  platform::Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return std::unexpected(os_error(errno));
  auto fail_with = [&](int code) -> Result<void> {
    ::unlink(temporary.c_str());
    return std::unexpected(os_error(code));
  };
  if (auto copied = copy_bytes(in.get(), out.get()); !copied) return fail_with(copied.error().os_code);
  // fchmod is not masked by the umask: the copy runs for whoever could run the built program.
  if (::fchmod(out.get(), info.st_mode & 07777) != 0) return fail_with(errno);
  if (::close(out.release()) != 0) return fail_with(errno);
  if (::rename(temporary.c_str(), destination.c_str()) != 0) return fail_with(errno);
  return {};
}

}  // namespace zephrin::core
