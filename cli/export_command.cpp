#include <string>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/script_file.h"
#include "core/export/export.h"
#include "core/text/utf8.h"

namespace zephrin::cli {

namespace {

void print_path_line(const std::filesystem::path& path) {
  (void)write_out(core::decode_utf8_lossy(path.native()) + "\n");
}

}  // namespace

core::async::awaitable<CommandResult> export_command(core::Engine& engine, std::filesystem::path file,
                                                     std::filesystem::path dir) {
  const std::string name = file_name_text(file);
  auto script = read_script_file(file);
  if (!script) co_return std::unexpected(std::move(script.error()));
  auto exported = core::export_script_project(engine, name, *script, dir);
  if (!exported) co_return std::unexpected(ErrorChain{std::move(exported.error()), {}});
  print_path_line(exported->folder);
  co_return 0;
}

core::async::awaitable<CommandResult> build_command(core::Engine& engine, const core::async::CancellationToken& token,
                                                    std::filesystem::path file, std::filesystem::path out) {
  std::string name = file_name_text(file);
  auto script = read_script_file(file, token);
  if (!script) co_return std::unexpected(std::move(script.error()));
  auto built = co_await core::build_script_exe(engine, std::move(name), std::move(*script), out, token);
  if (!built) co_return std::unexpected(ErrorChain{std::move(built.error()), {}});
  print_path_line(*built);
  co_return 0;
}

}  // namespace zephrin::cli
