// An engine's run report as the agent reads it: the output shaped to the budget, and every line
// number moved from the script that ran (merged header) back to the code the agent sent.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "agent/types/run_results.h"
#include "core/diagnostics/diagnostic.h"
#include "core/engine/run_report.h"

namespace zephrin::agent {

/// `header_lines` of the code that ran and `original_header_lines` of the code as sent.
RunScriptResult run_report_to_result(const core::RunReport& report, std::uint32_t header_lines,
                                     std::uint32_t original_header_lines,
                                     std::optional<std::uint64_t> max_output_chars);

std::vector<AgentDiagnostic> to_agent_diagnostics(const std::vector<core::ScriptDiagnostic>& diagnostics,
                                                  std::uint32_t header_lines, std::uint32_t original_header_lines);

}  // namespace zephrin::agent
