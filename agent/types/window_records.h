// The records of the desktop window's tabs, as the window answers them and the agent gets them,
// and the confirmation question put to the user through the window.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "agent/types/describe.h"
#include "agent/types/tool_error.h"
#include "core/json/json.h"

namespace zephrin::agent {

using core::json::Json;

/// One tab, without its code.
struct TabSummary {
  // Names the tab in later calls: the agent passes it back as the `tab_id` of a request, and a
  // request without one means the tab the user is looking at.
  std::string tab_id{};
  std::string name{};
  std::optional<std::string> path{};  // the file on disk, when the tab was saved
  // Kept as the window's text rather than an enum, so a new mode needs no change to this type.
  std::string mode{};                 // "statements", "program" or "async" as the window reports it
  bool is_active = false;
  bool is_running = false;
  // Separate from `path`: a saved tab with later edits has a path and is dirty.
  bool dirty = false;
  std::uint64_t lines = 0;
  bool operator==(const TabSummary&) const = default;
};

// Arrives through read_list_tabs_result and leaves through `to_json`, so the window's answer is
// read into a typed record before the agent gets it.
struct ListTabsResult {
  std::vector<TabSummary> tabs{};
  bool operator==(const ListTabsResult&) const = default;

  static std::expected<Json, ToolError> to_json(ListTabsResult result);
};

/// A script tab as the agent sees it.
struct OpenScriptInfo {
  std::string tab_id{};
  std::string name{};
  // `set_open_script` replaces the whole text of a tab, so an edit starts from this code and sends
  // all of it back, not a fragment.
  std::string code{};  // including edits the user has not saved
  std::string mode{};
  bool is_active = false;
  bool is_running = false;
  std::uint64_t tab_count = 0;
  bool operator==(const OpenScriptInfo&) const = default;

  static std::expected<Json, ToolError> to_json(OpenScriptInfo result);
};

// The four counts are the window's figures, and read_set_script_result adds no check that they
// agree. The totals do not give the other two: going from 10 lines to 12 can be 2 added and 0
// removed, or 5 added and 3 removed.
struct SetScriptResult {
  std::string tab_id{};
  std::string name{};
  std::uint64_t old_lines = 0;
  std::uint64_t new_lines = 0;
  std::uint64_t lines_added = 0;
  std::uint64_t lines_removed = 0;
  // Starts as false, so a record that nobody filled in promises no undo.
  bool undoable = false;
  bool operator==(const SetScriptResult&) const = default;

  static std::expected<Json, ToolError> to_json(SetScriptResult result);
};

/// The question put to the user before a tool writes files.
struct ConfirmRequest {
  std::string tool{};
  // Also the text of a refusal: ToolError::declined takes a title, so "Export project" is
  // displayed as "The user declined: Export project".
  std::string title{};
  std::optional<std::string> detail{};
  std::optional<std::string> detail_label{};
  std::optional<std::string> tab_id{};
  bool operator==(const ConfirmRequest&) const = default;
};

// A refusal is an ok answer with `allowed` false, while an error from read_confirm_result means
// that the answer could not be read.
struct ConfirmResult {
  // False until an answer says otherwise, so a default record does not permit the write.
  bool allowed = false;
  bool operator==(const ConfirmResult&) const = default;
};

// These keys are matched against the window's answer, so a string changed here has to change in
// the window as well.
template <>
struct Describe<TabSummary> {
  static constexpr std::string_view name = "TabSummary";
  static constexpr std::string_view doc = "One tab, without its code (read it with `get_open_script`).";
  static constexpr auto fields = std::tuple{
      field("tab_id", &TabSummary::tab_id),
      field("name", &TabSummary::name),
      field("path", &TabSummary::path).described("The file on disk, when the tab was saved."),
      field("mode", &TabSummary::mode).described("`statements`, `program` or `async`."),
      field("is_active", &TabSummary::is_active),
      field("is_running", &TabSummary::is_running),
      field("dirty", &TabSummary::dirty).described("Unsaved changes."),
      field("lines", &TabSummary::lines),
  };
};

template <>
struct Describe<ListTabsResult> {
  static constexpr std::string_view name = "ListTabsResult";
  static constexpr std::string_view doc = "Result of `list_tabs`.";
  static constexpr auto fields = std::tuple{field("tabs", &ListTabsResult::tabs)};
};

template <>
struct Describe<OpenScriptInfo> {
  static constexpr std::string_view name = "OpenScriptInfo";
  static constexpr std::string_view doc = "A script tab as the agent sees it.";
  static constexpr auto fields = std::tuple{
      field("tab_id", &OpenScriptInfo::tab_id),
      field("name", &OpenScriptInfo::name),
      field("code", &OpenScriptInfo::code).described("The current code, including edits the user has not saved."),
      field("mode", &OpenScriptInfo::mode).described("`statements`, `program` or `async`."),
      field("is_active", &OpenScriptInfo::is_active).described("True for the tab the user is looking at."),
      field("is_running", &OpenScriptInfo::is_running),
      field("tab_count", &OpenScriptInfo::tab_count),
  };
};

template <>
struct Describe<SetScriptResult> {
  static constexpr std::string_view name = "SetScriptResult";
  static constexpr std::string_view doc = "Result of `set_open_script`.";
  static constexpr auto fields = std::tuple{
      field("tab_id", &SetScriptResult::tab_id),
      field("name", &SetScriptResult::name),
      field("old_lines", &SetScriptResult::old_lines),
      field("new_lines", &SetScriptResult::new_lines),
      field("lines_added", &SetScriptResult::lines_added),
      field("lines_removed", &SetScriptResult::lines_removed),
      field("undoable", &SetScriptResult::undoable).described("The edit went through the editor's undo stack."),
  };
};

template <>
struct Describe<ConfirmRequest> {
  static constexpr std::string_view name = "ConfirmRequest";
  static constexpr std::string_view doc = "A question put to the user.";
  static constexpr auto fields = std::tuple{
      field("tool", &ConfirmRequest::tool),     field("title", &ConfirmRequest::title),
      field("detail", &ConfirmRequest::detail), field("detail_label", &ConfirmRequest::detail_label),
      field("tab_id", &ConfirmRequest::tab_id),
  };
};

template <>
struct Describe<ConfirmResult> {
  static constexpr std::string_view name = "ConfirmResult";
  static constexpr std::string_view doc = "The user's answer.";
  static constexpr auto fields = std::tuple{field("allowed", &ConfirmResult::allowed)};
};

}  // namespace zephrin::agent
