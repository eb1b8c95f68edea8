#include "core/engine/cargo_failure.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/diagnostics/cargo_error_summary.h"
#include "core/engine/script_setup.h"

namespace zephrin::core {

void explain_cargo_failure(std::vector<ScriptDiagnostic>& diagnostics, const CargoOutcome& outcome,
                           const std::vector<ScriptLine>& header_lines, Summary summary) {
  if (summary == Summary::Add) {
    if (auto summarized = summarize_cargo_error(outcome.stderr_text, header_lines)) {
      // The summary starts at cargo's first error line, which can come after the line that tells
      // of a part left out.
      if (outcome.stderr_cut && summarized->message.find(kLeftOutMarkLead) == std::string::npos)
        summarized->message += "\n" + std::string(kCargoStderrLeftOutNote);
      diagnostics.push_back(std::move(*summarized));
    }
  }
  if (auto killed = cargo_signal_text(outcome)) diagnostics.push_back(engine_diagnostic(std::move(*killed)));
  const bool has_error = std::any_of(diagnostics.begin(), diagnostics.end(),
                                     [](const ScriptDiagnostic& d) { return d.level == Severity::Error; });
  if (has_error) return;
  if (auto exited = cargo_exit_text(outcome)) diagnostics.push_back(engine_diagnostic(std::move(*exited)));
}

}  // namespace zephrin::core
