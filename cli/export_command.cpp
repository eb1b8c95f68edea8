/*
 * Exports a script file as a project under `dir` and prints the folder the export reports; a
 * failed read or export returns an error chain before that line is printed.
 */
#include <string>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/script_file.h"
#include "core/export/export.h"

namespace zephrin::cli {

core::async::awaitable<CommandResult> export_command(core::Engine& engine, std::filesystem::path file,
                                                     std::filesystem::path dir) {
  const std::string name = file_name_text(file);
  auto script = read_script_file(file);
  if (!script) co_return std::unexpected(std::move(script.error()));
  auto exported = core::export_script_project(engine.home(), engine.settings_snapshot(), name, *script, dir, file);
  // The export's error text becomes the outermost message, with no causes.
  if (!exported) co_return std::unexpected(ErrorChain{exported.error().text(), {}});
  write_path_line(exported->folder);
  co_return 0;
}

}  // namespace zephrin::cli
