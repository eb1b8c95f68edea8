// The body of zephrin_cli: start-up in a fixed order (command line, home folder, logging, settings,
// engine, Ctrl+C and Ctrl+Z watchers), one command, and the end of the process with that command's exit code.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_command_line.h"
#include "cli/commands.h"
#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/engine/engine.h"
#include "core/logging/logging.h"

namespace zephrin::cli {

/// Parses `argv` and runs its command. On every ordinary road it ends the process itself and does
/// not return; it returns only an error chain, for the entry to report with exit code 1.
core::async::awaitable<ErrorChain> run_cli(std::vector<std::string> argv);

/// Runs the one command and gives its exit code or its error.
core::async::awaitable<CommandResult> dispatch(CliCommand command, core::Engine& engine,
                                               const core::async::CancellationToken& token);

/// The first SIGINT or SIGTERM cancels `token`; a second ends the process at once with code 130.
/// Its signals are registered before it returns, so nothing arrives unwatched once it has been called.
void watch_ctrl_c(core::async::Executor executor, core::async::CancellationToken token);

/// Ctrl+Z (SIGTSTP) suspends the program with every job it runs, and SIGCONT continues them with
/// it; without this the program would be suspended alone and its jobs would run on.
void watch_ctrl_z(core::async::Executor executor);

/// Flushes both streams, lets pending history copies finish and writes out the queued log lines
/// (dropping `log_guard`), then ends the process with `code` without tearing anything else down;
/// by SIGPIPE instead when standard output's reader has gone.
[[noreturn]] void end_process(int code, std::optional<core::LogWriterGuard> log_guard = std::nullopt);

}  // namespace zephrin::cli
