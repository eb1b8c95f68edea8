#include "cli/console.h"

#include <atomic>
#include <cerrno>
#include <string>

#include "core/platform/stdio.h"
#include "core/text/utf8.h"

namespace zephrin::cli {
namespace {

std::atomic<bool> console_reader_gone{false};

}  // namespace

core::Result<void> write_console(std::FILE* stream, std::string_view text, Flush flush) {
  auto written = core::platform::write_to_stream(stream, text, flush == Flush::Yes);
  if (!written && written.error().os_code == EPIPE && (stream == stdout || stream == stderr))
    console_reader_gone.store(true);
  return written;
}

void write_path_line(const std::filesystem::path& path) {
  (void)write_out(core::decode_utf8_lossy(path.native()) + "\n");
}

bool console_closed() { return console_reader_gone.load(); }

}  // namespace zephrin::cli
