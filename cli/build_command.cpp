#include <string>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/script_file.h"
#include "core/export/export.h"

namespace zephrin::cli {

core::async::awaitable<CommandResult> build_command(core::Engine& engine, const core::async::CancellationToken& token,
                                                    std::filesystem::path file, std::filesystem::path out) {
  std::string name = file_name_text(file);
  auto script = read_script_file(file, token);
  if (!script) co_return std::unexpected(std::move(script.error()));
  auto built = co_await core::build_script_exe(engine.home(), engine.settings_snapshot(), std::move(name),
                                               std::move(*script), out, token, file);
  if (!built) co_return std::unexpected(ErrorChain{built.error().text(), {}});
  write_path_line(*built);
  co_return 0;
}

}  // namespace zephrin::cli
