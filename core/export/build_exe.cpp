#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/cargo/cargo.h"
#include "core/cargo/cargo_stderr_keeper.h"
#include "core/export/export.h"
#include "core/export/install_copy.h"
#include "core/export/package_lock.h"
#include "core/export/script_file_guard.h"
#include "core/platform/file.h"
#include "core/process/child_run.h"
#include "core/process/process_end.h"
#include "core/text/utf8.h"
#include "core/toolchain/toolchain.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;

using ExeResult = Result<fs::path>;

platform::Command release_build_command(const Toolchain& toolchain, const fs::path& folder, const fs::path& target) {
  platform::Command command = tool_command(toolchain.name, toolchain.cargo);
  command.arg("build").arg("--release").arg("--color=never");
  command.working_dir = folder;
  command.set_env("CARGO_TARGET_DIR", target.string());
  return command;
}

/// Runs cargo to its end (or until `cancel`). Gives cargo's standard error on a failed build,
/// nothing on success.
async::awaitable<std::optional<ExeBuildError>> run_release_build(platform::Command command,
                                                                 async::CancellationToken cancel) {
  using Kind = ExeBuildError::Kind;
  CargoStderrKeeper errors;
  ChildRun run;
  run.command = std::move(command);
  run.stdout_reader = ChunkHandler([](std::string_view) {});
  run.stderr_reader = ChunkHandler([&errors](std::string_view bytes) { errors.append(bytes); });
  auto ran = co_await run_child(std::move(run), std::move(cancel));
  if (!ran) co_return ExeBuildError{Kind::Failed, ran.error().text()};
  if (std::holds_alternative<ProcessEnd::Cancelled>(ran->end.value))
    co_return ExeBuildError{Kind::Cancelled, "cancelled"};
  if (const auto* failed = std::get_if<ProcessEnd::Error>(&ran->end.value))
    co_return ExeBuildError{Kind::Failed, ran->holder_lost ? holder_lost_text("cargo") : failed->text};
  const int code = ran->exit_code.value_or(0);
  if (code == 0) co_return std::nullopt;
  std::string text = decode_utf8_lossy(errors.take());
  // An empty error text would read as no reason at all.
  if (text.empty()) co_return ExeBuildError{Kind::Failed, "cargo exited with code " + std::to_string(code)};
  co_return ExeBuildError{Kind::Failed, std::move(text)};
}

/// Why no program may be put at `destination`, if it may not: anything there but a regular file or a
/// link to one ("{path}: Is a directory (os error 21)", "{path}: not a regular file (…)"), or the
/// script itself. What cannot be looked at is not refused here: the copy then says why.
std::optional<Error> destination_refusal(const fs::path& destination, const ScriptFileGuard& script) {
  if (auto replaceable = platform::require_replaceable_file(destination); !replaceable) {
    const Error& error = replaceable.error();
    if (error.os_code == 0 || error.os_code == EISDIR) return error.context(error.path);
    return std::nullopt;
  }
  // The copy goes where a link leads: a link to the script would have the script replaced.
  if (script.is_script(destination, platform::Links::Follow))
    return Error{destination.string() + ": the script itself, which the program would replace"};
  return std::nullopt;
}

/// Where the program goes for `destination`: the path itself, or for a link to a regular file the
/// file it leads to, so the link keeps pointing where it did.
fs::path program_destination(const fs::path& destination) {
  std::error_code ec;
  if (!fs::is_symlink(destination, ec)) return destination;
  fs::path resolved = fs::canonical(destination, ec);
  return ec ? destination : resolved;
}

}  // namespace

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
async::awaitable<std::expected<BuiltProgram, ExeBuildError>> build_release_program(
    fs::path home, Settings settings, std::string name, std::string script, fs::path target_dir,
    async::CancellationToken cancel, std::optional<fs::path> script_file) {
  const std::string package = crate_name_from(name);
  const fs::path folder = home / "exports" / package;
  // Held from the export to the copy: both the sources and the built program are per name.
  Result<std::optional<PackageLock>> lock = co_await lock_package(home, package, cancel);
  if (!lock) co_return std::unexpected(ExeBuildError{ExeBuildError::Kind::Failed, lock.error().text()});
  if (!*lock) co_return std::unexpected(ExeBuildError{ExeBuildError::Kind::Cancelled, "cancelled"});

  // A link planted at the package's folder in the home would take the sources and the build out of it.
  if (auto made = platform::create_folders_below(home, fs::path("exports") / package); !made)
    co_return std::unexpected(
        ExeBuildError{ExeBuildError::Kind::Failed, made.error().context(made.error().path).text()});
  auto exported = export_script_project(home, settings, name, script, folder, script_file);
  if (!exported) co_return std::unexpected(ExeBuildError{ExeBuildError::Kind::Failed, exported.error().text()});

  const Toolchain toolchain = resolve_toolchain(settings);
  platform::Command command = release_build_command(toolchain, folder, target_dir);
  std::optional<ExeBuildError> failed = co_await run_release_build(std::move(command), cancel);
  if (failed) co_return std::unexpected(std::move(*failed));
  co_return BuiltProgram{target_dir / "release" / package, std::make_shared<PackageLock>(std::move(**lock))};
}

async::awaitable<ExeResult> build_script_exe(fs::path home, Settings settings, std::string name, std::string script,
                                             fs::path destination, async::CancellationToken cancel,
                                             std::optional<fs::path> script_file) {
  // Refused before anything is built; a folder that cannot be made shows later as the failure of
  // its own step.
  const ScriptFileGuard guard(script_file);
  if (auto refused = destination_refusal(destination, guard)) co_return std::unexpected(std::move(*refused));
  const fs::path target = target_dir_of(home);
  auto built = co_await build_release_program(std::move(home), std::move(settings), std::move(name), std::move(script),
                                              target, std::move(cancel), std::move(script_file));
  if (!built) co_return fail(std::move(built.error().text));
  if (const fs::path parent = destination.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) co_return std::unexpected(os_error(ec));
  }
  // Looked at again: the destination may have changed while cargo ran.
  if (auto refused = destination_refusal(destination, guard)) co_return std::unexpected(std::move(*refused));
  if (auto copied = install_copy(built->program, program_destination(destination)); !copied) {
    co_return std::unexpected(copied.error().context("copying " + built->program.string()));
  }
  co_return destination;
}
#pragma GCC diagnostic pop

}  // namespace zephrin::core
