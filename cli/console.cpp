#include "cli/console.h"

#include <atomic>
#include <cerrno>
#include <string>

#include "core/text/utf8.h"

namespace zephrin::cli {
namespace {

std::atomic<bool> stdout_reader_gone{false};

}  // namespace

core::Result<void> write_console(std::FILE* stream, std::string_view text, bool flush) {
  ::flockfile(stream);
  errno = 0;
  bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  if (flush) written = std::fflush(stream) == 0 && written;
  const int error = errno;
  ::funlockfile(stream);
  if (written) return {};
  if (error == EPIPE && stream == stdout) stdout_reader_gone.store(true);
  return std::unexpected(core::os_error(error));
}

void write_path_line(const std::filesystem::path& path) {
  (void)write_out(core::decode_utf8_lossy(path.native()) + "\n");
}

bool stdout_closed() { return stdout_reader_gone.load(); }

}  // namespace zephrin::cli
