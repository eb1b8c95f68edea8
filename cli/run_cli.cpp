#include "cli/run_cli.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <utility>

#include "cli/commands.h"
#include "cli/console.h"
#include "core/async/work_before_exit.h"
#include "core/platform/job.h"
#include "core/platform/process.h"
#include "core/platform/signal_watch.h"
#include "core/platform/signals.h"
#include "core/settings/settings.h"

namespace zephrin::cli {
namespace {

namespace asio = core::async::asio;

core::async::awaitable<void> wait_for_signals(std::shared_ptr<core::platform::SignalWatch> signals,
                                              core::async::CancellationToken token) {
  auto [first, first_signal] = co_await signals->async_wait(asio::as_tuple(core::async::use_awaitable));
  (void)first_signal;
  if (first) co_return;
  token.cancel();
  auto [second, second_signal] = co_await signals->async_wait(asio::as_tuple(core::async::use_awaitable));
  (void)second_signal;
  if (!second) std::_Exit(130);
}

core::async::awaitable<void> suspend_when_asked(std::shared_ptr<core::platform::SignalWatch> signals) {
  for (;;) {
    auto [error, signal] = co_await signals->async_wait(asio::as_tuple(core::async::use_awaitable));
    (void)signal;
    if (error) co_return;
    core::platform::suspend_with_jobs();
  }
}

ReportFormat report_format(bool json) { return json ? ReportFormat::Json : ReportFormat::Text; }

}  // namespace

void end_process(int code, std::optional<core::LogWriterGuard> log_guard) {
  (void)std::fflush(stdout);
  (void)std::fflush(stderr);
  // The copy every run promises must be on disk, whole, and every job's holder gone, before the
  // process goes.
  core::async::finish_work_before_exit();
  log_guard.reset();
  if (console_closed()) core::platform::exit_by_sigpipe();
  std::_Exit(code);
}

void watch_ctrl_c(core::async::Executor executor, core::async::CancellationToken token) {
  auto signals = std::make_shared<core::platform::SignalWatch>(executor);
  core::async::error_code ec;
  for (const int stop_signal : core::platform::stop_signals()) {
    signals->add(stop_signal, ec);
    if (ec) break;
  }
  // Without the registration the commands run without cancellation, and Ctrl+C ends the process.
  if (ec) return;
  asio::co_spawn(executor, wait_for_signals(std::move(signals), std::move(token)), asio::detached);
}

void watch_ctrl_z(core::async::Executor executor) {
  // Started with it ignored (by a shell without job control), the program keeps ignoring it.
  if (core::platform::signal_ignored(core::platform::suspend_signal())) return;
  auto signals = std::make_shared<core::platform::SignalWatch>(executor);
  core::async::error_code ec;
  signals->add(core::platform::suspend_signal(), ec);
  if (ec) return;  // Ctrl+Z then suspends the program alone
  asio::co_spawn(executor, suspend_when_asked(std::move(signals)), asio::detached);
}

core::async::awaitable<CommandResult> dispatch(CliCommand command, core::Engine& engine,
                                               const core::async::CancellationToken& token) {
  if (auto* run = std::get_if<RunCommand>(&command))
    co_return co_await run_script_command(engine, token, std::move(run->file), std::move(run->args), run->timeout,
                                          RunKind::Run, run->release, report_format(run->json));
  if (auto* test = std::get_if<TestCommand>(&command)) {
    // Named: g++ 12 coroutines: see ARCHITECTURE.md.
    std::vector<std::string> no_args;
    const std::optional<double> test_timeout = 600.0;
    co_return co_await run_script_command(engine, token, std::move(test->file), std::move(no_args), test_timeout,
                                          RunKind::Test, test->release, report_format(test->json));
  }
  if (auto* check = std::get_if<CheckCommand>(&command))
    co_return co_await check_command(std::move(check->file), check->clippy ? core::Clippy::Yes : core::Clippy::No,
                                     report_format(check->json), engine, token);
  if (auto* fmt = std::get_if<FmtCommand>(&command))
    co_return co_await fmt_command(engine, std::move(fmt->file), fmt->write);
  if (auto* exp = std::get_if<ExportCommand>(&command))
    co_return co_await export_command(engine, std::move(exp->file), std::move(exp->dir));
  if (auto* build = std::get_if<BuildCommand>(&command))
    co_return co_await build_command(engine, token, std::move(build->file), std::move(build->out));
  co_return metrics_command(engine.home());
}

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
core::async::awaitable<ErrorChain> run_cli(std::vector<std::string> argv) {
  // 1. Help, version and usage errors end the process before anything is touched.
  ParseOutcome parsed = parse_command_line(argv);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    if (!exit->out.empty()) (void)write_out(exit->out);
    if (!exit->err.empty()) (void)write_err(exit->err);
    end_process(exit->code);
  }
  CliCommand command = std::move(std::get<CliCommand>(parsed));

  // 2-5. Home folder, logging, settings (whose warning goes to the log), engine.
  const std::filesystem::path home = core::resolve_home_folder();
  std::optional<core::LogWriterGuard> log_guard = core::init_logging(home, "zephrin-cli");
  core::Settings settings = core::load_settings(home);
  auto engine = std::make_shared<core::Engine>(home, std::move(settings));

  // 6. The process token, cancelled by the first Ctrl+C; Ctrl+Z suspends the jobs with the program.
  auto token = std::make_optional<core::async::CancellationToken>();
  const auto executor = co_await asio::this_coro::executor;
  watch_ctrl_c(executor, *token);
  watch_ctrl_z(executor);

  // 7. One command.
  CommandResult result = co_await dispatch(std::move(command), *engine, *token);
  if (result) end_process(*result, std::move(log_guard));

  // An error goes back to the entry, after the context is dropped in order.
  token.reset();
  engine.reset();
  core::async::finish_work_before_exit();
  log_guard.reset();
  co_return std::move(result.error());
}
#pragma GCC diagnostic pop

}  // namespace zephrin::cli
