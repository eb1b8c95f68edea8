// Diagnostics of a run or a check on the console: as text on standard error, or as the JSON array of
// the --json result objects.
#pragma once

#include <string_view>
#include <vector>

#include "core/diagnostics/diagnostic.h"
#include "core/json/json.h"

namespace zephrin::cli {

/// Writes the diagnostics to standard error under `file_label`; colours only on a terminal.
void print_diagnostics_text(const std::vector<core::ScriptDiagnostic>& diagnostics, std::string_view file_label);

/// The diagnostics as the JSON array of the result objects, every key written (null when absent).
core::json::Json diagnostic_to_cli_json(const std::vector<core::ScriptDiagnostic>& diagnostics);

}  // namespace zephrin::cli
