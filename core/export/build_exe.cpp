#include <optional>
#include <system_error>
#include <utility>

#include "core/async/strand.h"
#include "core/cargo/cargo.h"
#include "core/cargo/pipe_lines.h"
#include "core/export/export.h"
#include "core/export/install_copy.h"
#include "core/export/package_lock.h"
#include "core/platform/job.h"
#include "core/toolchain/toolchain.h"

namespace zephrin::core {
namespace {

namespace asio = async::asio;
namespace fs = std::filesystem;

using ExeResult = std::expected<fs::path, std::string>;

platform::Command release_build_command(const Toolchain& toolchain, const fs::path& folder, const fs::path& target) {
  platform::Command command = tool_command(toolchain.name, toolchain.cargo);
  command.arg("build").arg("--release").arg("--color=never");
  command.working_dir = folder;
  command.set_env("CARGO_TARGET_DIR", target.string());
  command.stdin_mode = platform::Stdio::Null;
  command.stdout_mode = platform::Stdio::Pipe;
  command.stderr_mode = platform::Stdio::Pipe;
  return command;
}

/// cargo's exit status, or nullopt when `cancel` fired first. Once cargo has exited, what it left
/// running in its job is ended at once: such a process could hold the pipes open and keep the
/// reading from ever finishing.
async::awaitable<std::optional<Result<platform::ExitStatus>>> cargo_exit(platform::JobChild& cargo,
                                                                         const async::CancellationToken& cancel) {
  using namespace asio::experimental::awaitable_operators;
  auto exited = cargo.child.async_wait();
  auto cancelled = cancel.cancelled();
  auto ended = co_await (std::move(exited) || std::move(cancelled));
  if (ended.index() == 1) co_return std::nullopt;
  (void)cargo.job.terminate();
  co_return std::move(std::get<0>(ended));
}

/// Runs cargo to its end (or until `cancel`), both pipes read at the same time so it never stalls
/// on a full one. Gives cargo's standard error on a failed build, nothing on success.
async::awaitable<std::optional<std::string>> run_release_build(const platform::Command& command,
                                                               const async::CancellationToken& cancel) {
  using namespace asio::experimental::awaitable_operators;
  auto started = platform::spawn_in_job(command);
  if (!started) co_return started.error().text();
  platform::JobChild& cargo = *started;

  std::string errors;
  const LineHandler on_stdout = [](std::string) {};
  const LineHandler on_stderr = [&errors](std::string line) {
    errors += line;
    errors += '\n';
  };
  auto reading = read_pipe_lines(std::move(cargo.child.stdout_pipe), std::move(cargo.child.stderr_pipe), on_stdout,
                                 on_stderr, cancel);
  auto waiting = cargo_exit(cargo, cancel);
  auto [read_to_end, status] = co_await (std::move(reading) && std::move(waiting));

  if (!read_to_end || !status) {
    (void)cargo.job.terminate();
    (void)co_await cargo.child.async_wait();
    (void)co_await wait_job_drained(cargo.job);
    co_return "cancelled";
  }
  if (!*status) co_return status->error().text();
  if ((*status)->code != 0) {
    // An empty error text would read as no reason at all.
    if (errors.empty()) co_return "cargo exited with code " + std::to_string((*status)->code);
    co_return errors;
  }
  // Dropping `started` on every way out closes the job, ending whatever cargo left behind.
  co_return std::nullopt;
}

}  // namespace

// g++ 12 sees Asio's coroutine-frame allocation (aligned_alloc) and release (free, behind Asio's
// recycling allocator) as a mismatched pair once they are inlined here; they match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
async::awaitable<ExeResult> build_script_exe(Engine& engine, std::string name, std::string script,
                                             fs::path destination, async::CancellationToken cancel) {
  const std::string package = crate_name_from(name);
  const fs::path folder = engine.home() / "exports" / package;
  // Held from the export to the copy: both the sources and the built program are per name.
  std::optional<PackageLock> lock = co_await lock_package(package, cancel);
  if (!lock) co_return std::unexpected("cancelled");

  auto exported = export_script_project(engine, name, script, folder);
  if (!exported) co_return std::unexpected(std::move(exported.error()));

  const Toolchain toolchain = resolve_toolchain(engine);
  const fs::path target = target_dir_of(engine.home());
  const platform::Command command = release_build_command(toolchain, folder, target);
  // The race of cargo's exit, its pipes and the token runs on one strand.
  std::optional<std::string> failed = co_await async::on_own_strand(run_release_build(command, cancel));
  if (failed) co_return std::unexpected(std::move(*failed));

  const fs::path built = target / "release" / package;
  if (const fs::path parent = destination.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) co_return std::unexpected(os_error(ec).text());
  }
  if (auto copied = install_copy(built, destination); !copied) {
    co_return std::unexpected("copying " + built.string() + ": " + copied.error().text());
  }
  co_return destination;
}
#pragma GCC diagnostic pop

}  // namespace zephrin::core
