// A script as an ordinary Cargo package that builds on its own, and the release build of it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/engine/engine.h"
#include "core/error.h"

namespace zephrin::core {

/// The package name for a name text or a script file's path.
std::string crate_name_from(std::string_view name);

struct ExportedProject {
  /// The destination folder exactly as it was passed in.
  std::filesystem::path folder;
};

/// Writes the package of `script` into `destination`. Blocking file work.
std::expected<ExportedProject, std::string> export_script_project(Engine& engine, std::string_view name,
                                                                  std::string_view script,
                                                                  const std::filesystem::path& destination);

/// Copies `source` into `destination` recursively, replacing files of the same names.
Result<void> copy_folder_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

/// Exports into <home>/exports/<package>, builds it in release mode and puts the program at
/// `destination` (by rename, so a half-copied program is never seen there). Builds of one package
/// name take turns in this process, since they share the export folder and the built program.
/// Returns the destination, or an error text ("cancelled" when `cancel` fired).
async::awaitable<std::expected<std::filesystem::path, std::string>> build_script_exe(
    Engine& engine, std::string name, std::string script, std::filesystem::path destination,
    async::CancellationToken cancel);

}  // namespace zephrin::core
