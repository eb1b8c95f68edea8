/*
 * Turns the window's JSON answers into typed records, or into the reader's error text. Five of the
 * readers share one template that hands the whole value to the generic record reader. The run
 * result is taken apart here instead, because its object mixes two tab keys with the fields of a
 * nested record.
 */
#include "agent/types/window_answers.h"

#include "agent/types/answer_reader.h"

namespace zephrin::agent {
namespace {

using answer_reading::Place;

template <class R>
std::expected<R, std::string> read_result(Json result) {
  return answer_reading::read_record<R>(result, Place::result);
}

}  // namespace

std::expected<ListTabsResult, std::string> read_list_tabs_result(Json result) {
  return read_result<ListTabsResult>(std::move(result));
}

std::expected<OpenScriptInfo, std::string> read_open_script_info(Json result) {
  return read_result<OpenScriptInfo>(std::move(result));
}

std::expected<SetScriptResult, std::string> read_set_script_result(Json result) {
  return read_result<SetScriptResult>(std::move(result));
}

std::expected<ConfirmResult, std::string> read_confirm_result(Json result) {
  return read_result<ConfirmResult>(std::move(result));
}

std::expected<AgentOutput, std::string> read_agent_output(Json result) {
  return read_result<AgentOutput>(std::move(result));
}

std::expected<WindowRunResult, std::string> read_window_run_result(Json result) {
  if (!result.is_object())
    return std::unexpected(answer_reading::type_error(result, core::json::expect_struct("WindowRunResult")));
  WindowRunResult run;
  bool has_tab_id = false;
  bool has_name = false;
  Json rest = Json::object();
  // For {"tab_id":"t1","name":"a","x":1} the first two keys fill `run`, and `rest` ends as
  // {"x":1}.
  for (auto& [key, value] : result.items()) {
    std::string* field = key == "tab_id" ? &run.tab_id : key == "name" ? &run.name : nullptr;
    if (!field) {
      rest[key] = std::move(value);
      continue;
    }
    // One flag per field rather than a test for empty text, since "" counts as present.
    bool& seen = field == &run.tab_id ? has_tab_id : has_name;
    if (seen) return std::unexpected(core::json::duplicate_field(key));
    seen = true;
    auto text = answer_reading::read<std::string>(value, Width::count, Place::nested);
    if (!text) return std::unexpected(std::move(text.error()));
    *field = std::move(*text);
  }
  // When both keys are missing, `tab_id` is the one reported, and either comes before a complaint
  // about the run's fields.
  if (!has_tab_id) return std::unexpected(core::json::missing_field("tab_id"));
  if (!has_name) return std::unexpected(core::json::missing_field("name"));
  auto fields = answer_reading::read_object<RunScriptResult>(rest, Place::nested);
  if (!fields) return std::unexpected(std::move(fields.error()));
  run.run = std::move(*fields);
  return run;
}

}  // namespace zephrin::agent
