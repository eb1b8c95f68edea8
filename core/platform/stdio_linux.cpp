#include "core/platform/stdio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zephrin::core::platform {

int std_stream_fd(StdStream stream) {
  switch (stream) {
    case StdStream::Input: return STDIN_FILENO;
    case StdStream::Output: return STDOUT_FILENO;
    case StdStream::Error: return STDERR_FILENO;
  }
  return STDERR_FILENO;
}

void open_closed_std_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, since the ones below it are open by now.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened > fd) ::close(opened);
  }
}

Result<StdioChannel> take_over_stdio() {
  StdioChannel channel;
  channel.input = Fd(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!channel.input) return std::unexpected(os_error(errno).context("cannot take over standard input"));
  channel.output = Fd(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!channel.output) return std::unexpected(os_error(errno).context("cannot take over standard output"));
  // Without a null device (a bare chroot) the channel still works; 0 and 1 just stay where they were.
  // dup2 clears close-on-exec on the copies, so a child still finds the null device at 0 and 1.
  if (Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC)); null) {
    (void)::dup2(null.get(), STDIN_FILENO);
    (void)::dup2(null.get(), STDOUT_FILENO);
  }
  return channel;
}

Result<void> write_to_stream(std::FILE* stream, std::string_view text, bool flush) {
  ::flockfile(stream);
  errno = 0;
  bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  if (flush) written = std::fflush(stream) == 0 && written;
  const int error = errno;
  ::funlockfile(stream);
  if (written) return {};
  return std::unexpected(os_error(error));
}

bool is_terminal(StdStream stream) { return ::isatty(std_stream_fd(stream)) == 1; }

}  // namespace zephrin::core::platform
