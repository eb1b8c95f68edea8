#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/diagnostics_output.h"
#include "cli/script_file.h"
#include "core/engine/check.h"
#include "core/json/json.h"

namespace zephrin::cli {

namespace {

std::string check_summary(const core::CheckReport& report) {
  std::size_t errors = 0;
  std::size_t warnings = 0;
  for (const auto& diagnostic : report.diagnostics) {
    if (diagnostic.level == core::Severity::Error) ++errors;
    else if (diagnostic.level == core::Severity::Warning) ++warnings;
  }
  return fmt::format("{} error(s), {} warning(s) in {:.2f} s\n", errors, warnings, report.elapsed_ms / 1000.0);
}

}  // namespace

core::async::awaitable<CommandResult> check_command(std::filesystem::path file, core::Clippy clippy,
                                                    ReportFormat format, core::Engine& engine,
                                                    const core::async::CancellationToken& token) {
  auto code = read_script_file(file, token);
  if (!code) co_return std::unexpected(std::move(code.error()));
  const std::string label = file_name_text(file);
  const std::string name = cli_script_name(file);
  engine.set_script_path(name, canonical_script_folder(file));

  const core::CheckReport report = co_await core::run_check(engine, name, label, *code, token, clippy);
  if (report.cancelled) co_return std::unexpected(ErrorChain{"cancelled", {}});

  if (format == ReportFormat::Json) {
    core::json::Json out = core::json::Json::object();
    out["ok"] = report.ok;
    out["diagnostics"] = diagnostic_to_cli_json(report.diagnostics);
    out["elapsed_ms"] = report.elapsed_ms;  // written as null when not finite
    // Replacing ill-formed UTF-8 keeps the dump from failing on any compiler text.
    (void)write_out(core::json::to_pretty_text(out) + "\n");
  } else {
    print_diagnostics_text(report.diagnostics, label);
    (void)write_err(check_summary(report));
  }
  co_return report.ok ? 0 : 1;
}

}  // namespace zephrin::cli
