#include "agent/tools/export_tools.h"

#include <cerrno>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "agent/crates_arg/merge.h"
#include "agent/tools/argument_checks.h"
#include "agent/tools/build_errors.h"
#include "agent/tools/export_folder.h"
#include "agent/tools/service_tools.h"
#include "agent/tools/tool_names.h"
#include "core/async/runtime.h"
#include "core/error.h"
#include "core/export/export.h"
#include "core/export/install_copy.h"
#include "core/platform/file.h"
#include "core/platform/file_status.h"
#include "core/text/white_space.h"
#include "core/toolchain/toolchain.h"

namespace zephrin::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kLineOffset = 2;
constexpr std::uint32_t kNewProgramMode = 0755;

std::string package_name(const std::optional<std::string>& name) { return name.value_or("script"); }

/// The permission bits the program at `target` gets: those of the program it replaces, or 0755
/// for a new file. Anything at `target` but a program (a folder, a link, a data file such as a
/// shell's start-up file) is refused.
std::expected<std::uint32_t, ToolError> program_mode_at(const fs::path& target) {
  const auto status = core::platform::link_status(target);
  if (!status) {
    if (status.error().os_code == ENOENT) return kNewProgramMode;
    return std::unexpected(ToolError::failed(fmt::format("{}: {}", target.string(), status.error().text())));
  }
  if (!status->regular || (status->permissions & 0111) == 0) {
    return std::unexpected(ToolError::failed(
        fmt::format("'{}' exists and is not a program; build_app replaces only a program file. Choose a new path.",
                    target.string())));
  }
  return status->permissions;
}

/// Refuses a `target` that holds `code` itself (trailing white space aside): the script the agent
/// read from there, which the program would replace. A file much larger than the code is not read.
std::expected<void, ToolError> refuse_script_target(const fs::path& target, std::string_view code) {
  constexpr std::uint64_t kWhiteSpaceRoom = 4096;
  const auto text = core::platform::read_file(
      target, {.max_bytes = code.size() + kWhiteSpaceRoom, .links = core::platform::Links::Refuse});
  if (!text ||
      core::trim_end_ascii(*text, core::kAsciiWhiteSpace) != core::trim_end_ascii(code, core::kAsciiWhiteSpace))
    return {};
  return std::unexpected(ToolError::failed(fmt::format(
      "'{}' is the script itself; build_app would replace it with the program. Choose a new path.", target.string())));
}

/// `output_exe` trimmed, absolute, naming a file (not ending in a separator, ".", or "..").
std::expected<fs::path, ToolError> program_path(std::string_view text) {
  auto path = require_full_path(tool_names::build_app, "output_exe", text);
  if (!path) return path;
  const std::string name = path->filename().string();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(tool_arg_error(tool_names::build_app,
                                          "'output_exe' must name a program file, such as "
                                          "/home/me/bin/my-tool"));
  return path;
}

/// The question put to the user before `tool` writes, with the whole script to look at.
ConfirmRequest writing_question(std::string_view tool, std::string title, std::string_view verb,
                                const std::string& code) {
  ConfirmRequest question;
  question.tool = std::string(tool);
  question.title = std::move(title);
  question.detail = code;
  question.detail_label = fmt::format("Script to {} ({} lines)", verb, count_lines(code));
  return question;
}

/// Puts the built program at `target` as a fresh file renamed over it; `target` is checked again,
/// since it may have changed while cargo ran.
std::expected<void, std::string> put_program(const fs::path& built, const fs::path& target) {
  auto mode = program_mode_at(target);
  if (!mode) return std::unexpected(mode.error().display());
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(core::os_error(ec).text());
  if (auto copied = core::install_copy(built, target, *mode); !copied)
    return std::unexpected("copying " + built.string() + ": " + copied.error().text());
  return {};
}

}  // namespace

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
PendingToolResult<ExportProjectResult> export_project(std::shared_ptr<ToolHost> host, ExportProjectRequest request,
                                                      CancellationToken token) {
  if (auto ok = require_code(tool_names::export_project, request.code); !ok) co_return std::unexpected(ok.error());
  if (auto ok = require_script_size(tool_names::export_project, request.code); !ok)
    co_return std::unexpected(ok.error());
  auto folder = require_full_path(tool_names::export_project, "output_folder", request.output_folder);
  if (!folder) co_return std::unexpected(folder.error());
  // The folder may be on a slow disk or hold a large tree: it is looked at on the blocking pool.
  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  auto check = [checked = *folder] { return check_export_folder(checked); };
  if (auto ok = co_await core::async::run_blocking(std::move(check)); !ok) co_return std::unexpected(ok.error());
  auto merged = merge_crates_into_header(std::move(request.code), request.crates);
  if (!merged) co_return std::unexpected(merged.error());

  ConfirmRequest question = writing_question(
      tool_names::export_project,
      fmt::format("Write a Cargo project made from this script into '{}'.", folder->string()), "export", merged->code);
  if (auto ok = co_await confirm_with_user(host, std::move(question), token); !ok)
    co_return std::unexpected(ok.error());

  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  auto export_blocking = [engine = host->engine, name = package_name(request.name), code = std::move(merged->code),
                          destination = *folder]() -> std::expected<void, std::string> {
    try {
      auto exported = core::export_script_project(engine->home(), engine->settings_snapshot(), name, code, destination);
      if (!exported) return std::unexpected(exported.error().text());
      return {};
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  };
  if (auto exported = co_await core::async::run_blocking(std::move(export_blocking)); !exported)
    co_return std::unexpected(ToolError::failed(std::move(exported.error())));

  ExportProjectResult result;
  result.folder = folder->string();
  result.manifest_path = (*folder / "Cargo.toml").string();
  result.main_path = (*folder / "src" / "main.rs").string();
  result.line_offset = kLineOffset;
  // A folder of an earlier export also holds its built target folder: thousands of files.
  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  auto listing = [listed = *folder] { return list_export_files(listed); };
  result.files = co_await core::async::run_blocking(std::move(listing));
  co_return result;
}

PendingToolResult<BuildAppResult> build_app(std::shared_ptr<ToolHost> host, BuildAppRequest request,
                                            CancellationToken token) {
  if (auto ok = require_code(tool_names::build_app, request.code); !ok) co_return std::unexpected(ok.error());
  if (auto ok = require_script_size(tool_names::build_app, request.code); !ok) co_return std::unexpected(ok.error());
  auto target = program_path(request.output_exe);
  if (!target) co_return std::unexpected(target.error());
  // Refused before the user is asked: the answer could not be used.
  if (auto mode = program_mode_at(*target); !mode) co_return std::unexpected(mode.error());
  if (auto ok = refuse_script_target(*target, request.code); !ok) co_return std::unexpected(ok.error());
  auto merged = merge_crates_into_header(std::move(request.code), request.crates);
  if (!merged) co_return std::unexpected(merged.error());

  ConfirmRequest question = writing_question(
      tool_names::build_app,
      fmt::format("Build a release exe from this script and write it to '{}'. This runs cargo on this computer.",
                  target->string()),
      "build", merged->code);
  if (auto ok = co_await confirm_with_user(host, std::move(question), token); !ok)
    co_return std::unexpected(ok.error());

  const auto start = std::chrono::steady_clock::now();
  const std::string package = core::crate_name_from(package_name(request.name));
  const fs::path target_dir = core::target_dir_of(host->engine->home() / "exports" / package);
  auto built =
      co_await core::build_release_program(host->engine->home(), host->engine->settings_snapshot(),
                                           package_name(request.name), std::move(merged->code), target_dir, token);
  auto failure = [&](std::string text) {
    return ToolError::failed(rewrite_main_rs_lines(text, merged->header_lines, merged->original_header_lines));
  };
  if (!built) {
    if (built.error().kind == core::ExeBuildError::Kind::Cancelled) co_return std::unexpected(ToolError::cancelled());
    co_return std::unexpected(failure(std::move(built.error().text)));
  }
  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  auto put_blocking = [program = built->program, placed = *target]() -> std::expected<std::uint64_t, std::string> {
    if (auto put = put_program(program, placed); !put) return std::unexpected(std::move(put.error()));
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(placed, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
  };
  auto size = co_await core::async::run_blocking(std::move(put_blocking));
  if (!size) co_return std::unexpected(failure(std::move(size.error())));

  BuildAppResult result;
  result.exe_path = target->string();
  result.size_bytes = *size;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  result.elapsed_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  co_return result;
}
#pragma GCC diagnostic pop

}  // namespace zephrin::agent
