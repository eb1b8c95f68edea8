// The command handlers that the dispatch calls, one per subcommand. Each gives the exit code or an
// error chain; the dispatch ends the process with the code.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/engine/cargo_build.h"
#include "core/engine/check.h"
#include "core/engine/engine.h"
#include "core/error_chain.h"

namespace zephrin::cli {

using core::ErrorChain;

/// A command's exit code, or the error that leaves the program with exit code 1.
using CommandResult = std::expected<int, ErrorChain>;

/// Which command runs a script: `run`, or `test`, which runs its tests and passes no arguments.
enum class RunKind { Run, Test };

/// How a command reports: as text on the console, or as one JSON object on standard output.
enum class ReportFormat { Text, Json };

/// run and test. `timeout_seconds` has been checked finite and not negative by the command line.
core::async::awaitable<CommandResult> run_script_command(core::Engine& engine,
                                                         const core::async::CancellationToken& token,
                                                         std::filesystem::path file, std::vector<std::string> args,
                                                         std::optional<double> timeout_seconds, RunKind kind,
                                                         bool release, ReportFormat format);

core::async::awaitable<CommandResult> check_command(std::filesystem::path file, core::Clippy clippy,
                                                    ReportFormat format, core::Engine& engine,
                                                    const core::async::CancellationToken& token);

core::async::awaitable<CommandResult> fmt_command(core::Engine& engine, std::filesystem::path file, bool write);

core::async::awaitable<CommandResult> export_command(core::Engine& engine, std::filesystem::path file,
                                                     std::filesystem::path dir);

core::async::awaitable<CommandResult> build_command(core::Engine& engine, const core::async::CancellationToken& token,
                                                    std::filesystem::path file, std::filesystem::path out);

CommandResult metrics_command(const std::filesystem::path& home);

}  // namespace zephrin::cli
