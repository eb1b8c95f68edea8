// cargo's own error text as a diagnostic, for a failed build that left no message of the compiler's.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/diagnostics/diagnostic.h"
#include "core/script/header.h"

namespace zephrin::core {

/// cargo's error text as one diagnostic, for a failed build that left none; positioned at the first
/// of `script_lines` that names the package the error is about. Nothing without an error line.
std::optional<ScriptDiagnostic> summarize_cargo_error(std::string_view stderr_text,
                                                      const std::vector<ScriptLine>& script_lines);

}  // namespace zephrin::core
