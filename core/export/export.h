// A script as an ordinary Cargo package that builds on its own, and the release build of it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/error.h"
#include "core/settings/settings.h"

namespace zephrin::core {

/// The package name for a name text or a script file's path. A name that cargo keeps for itself
/// ("build", "deps", "examples", "incremental") gets "-script" after it.
std::string crate_name_from(std::string_view name);

struct ExportedProject {
  /// The destination folder exactly as it was passed in.
  std::filesystem::path folder;
};

/// Writes the package of `script` into `destination`, under the settings' edition and with the dump
/// helper crate written under `home` copied beside it. Blocking file work. `script_file`, the file
/// the script was read from when it came from one, is never written over: a destination that is
/// that file, or one whose package files would replace it, is refused before anything is written.
Result<ExportedProject> export_script_project(const std::filesystem::path& home, const Settings& settings,
                                              std::string_view name, std::string_view script,
                                              const std::filesystem::path& destination,
                                              const std::optional<std::filesystem::path>& script_file = std::nullopt);

/// Copies `source` into `destination` recursively, replacing files of the same names.
Result<void> copy_folder_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

/// Why a release build gave no program: cancelled (told apart by kind, not by its text), or failed
/// with cargo's standard error or the error of a step.
struct ExeBuildError {
  enum class Kind { Failed, Cancelled };
  Kind kind = Kind::Failed;
  std::string text;
  bool operator==(const ExeBuildError&) const = default;
};

/// A built release program, with the package's lock still held until it has been put in place.
struct BuiltProgram {
  std::filesystem::path program;  // <target_dir>/release/<package>
  std::shared_ptr<void> package_lock;
};

/// Exports into <home>/exports/<package> and builds it in release mode with the settings' toolchain
/// into `target_dir`, cargo in a job that `cancel` ends. `script_file` as for the export.
async::awaitable<std::expected<BuiltProgram, ExeBuildError>> build_release_program(
    std::filesystem::path home, Settings settings, std::string name, std::string script,
    std::filesystem::path target_dir, async::CancellationToken cancel,
    std::optional<std::filesystem::path> script_file = std::nullopt);

/// Exports into <home>/exports/<package>, builds it in release mode with the settings' toolchain
/// (the target folder under `home`) and puts the program at
/// `destination` (by rename, so a half-copied program is never seen there). Builds of one package
/// name take turns in this process, since they share the export folder and the built program.
/// Returns the destination, or the error ("cancelled" when `cancel` fired; cargo's standard error
/// when the build failed). A destination that is `script_file` (the file the script was read from),
/// through links or as a hard link of it, is refused before anything is built, as is one that is not
/// a regular file.
async::awaitable<Result<std::filesystem::path>> build_script_exe(
    std::filesystem::path home, Settings settings, std::string name, std::string script,
    std::filesystem::path destination, async::CancellationToken cancel,
    std::optional<std::filesystem::path> script_file = std::nullopt);

}  // namespace zephrin::core
