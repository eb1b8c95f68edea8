// The records of the desktop window's answers, read from the "result" of an ok answer. A failure
// is the reader's text alone; the attach client puts the operation's name in front of it.
#pragma once

#include <expected>
#include <string>

#include "agent/types/agent_output.h"
#include "agent/types/run_results.h"
#include "agent/types/window_records.h"
#include "core/json/json.h"

namespace zephrin::agent {

using core::json::Json;

std::expected<ListTabsResult, std::string> read_list_tabs_result(Json result);
std::expected<OpenScriptInfo, std::string> read_open_script_info(Json result);
std::expected<SetScriptResult, std::string> read_set_script_result(Json result);
std::expected<ConfirmResult, std::string> read_confirm_result(Json result);
std::expected<AgentOutput, std::string> read_agent_output(Json result);

/// The tab's "tab_id" and "name", and the run's fields beside them in the same object (no array
/// form). Both tab keys are looked for before any run key is read.
std::expected<WindowRunResult, std::string> read_window_run_result(Json result);

}  // namespace zephrin::agent
