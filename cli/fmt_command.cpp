#include <cstdio>
#include <string>
#include <system_error>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/script_file.h"
#include "core/engine/format_script.h"
#include "core/fsutil/fsutil.h"

namespace zephrin::cli {

namespace fs = std::filesystem;

namespace {

// A rename onto a symlink would replace the link with a plain file; the file it points to is the
// one to rewrite, beside which the temporary file must lie.
fs::path write_target(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(file, ec))) return file;
  fs::path target = fs::canonical(file, ec);
  return ec ? file : target;
}

}  // namespace

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
core::async::awaitable<CommandResult> fmt_command(core::Engine& engine, std::filesystem::path file, bool write) {
  auto text = read_script_file(file);
  if (!text) co_return std::unexpected(std::move(text.error()));
  const core::FormatResult formatted = co_await core::format_script_code(engine, std::move(*text));
  if (!formatted) {
    (void)write_err(formatted.error() + "\n");
    co_return 1;
  }
  if (write) {
    // write_file_atomic keeps the permission bits of the file it replaces (a #! script stays
    // executable).
    if (auto written = core::write_file_atomic(write_target(file), *formatted); !written)
      co_return std::unexpected(ErrorChain{written.error().text(), {}});
    co_return 0;
  }
  (void)write_out(*formatted);
  co_return 0;
}
#pragma GCC diagnostic pop

}  // namespace zephrin::cli
