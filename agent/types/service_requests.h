// The arguments of the tools that a service answers: code intelligence (`hover`, `complete`), the
// crate registry (`crate_search`) and the desktop window (its tabs and their last output).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agent/types/crates_arg.h"
#include "agent/types/describe.h"
#include "agent/types/script_requests.h"
#include "agent/types/tool_error.h"
#include "core/json/json.h"

namespace zephrin::agent {

using core::json::Json;

struct HoverRequest {
  std::string code{};
  std::uint32_t line = 0;    // 1-based, in `code` as submitted
  std::uint32_t column = 0;  // 1-based, in characters
  std::optional<CratesArg> crates{};
  bool operator==(const HoverRequest&) const = default;

  /// The call's arguments (null when it carried none) as this record, or `InvalidArguments` of
  /// `tool` with the reader's message.
  static std::expected<HoverRequest, ToolError> from_args(std::string_view tool, Json arguments);
};

struct CompleteRequest {
  std::string code{};
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::optional<CratesArg> crates{};
  std::optional<std::uint64_t> max_items{};
  bool operator==(const CompleteRequest&) const = default;

  /// The call's arguments (null when it carried none) as this record, or `InvalidArguments` of
  /// `tool` with the reader's message.
  static std::expected<CompleteRequest, ToolError> from_args(std::string_view tool, Json arguments);
};

struct CrateSearchRequest {
  std::string query{};
  std::optional<std::uint64_t> take{};
  bool operator==(const CrateSearchRequest&) const = default;

  /// The call's arguments (null when it carried none) as this record, or `InvalidArguments` of
  /// `tool` with the reader's message.
  static std::expected<CrateSearchRequest, ToolError> from_args(std::string_view tool, Json arguments);
};

struct ListTabsRequest {
  bool operator==(const ListTabsRequest&) const = default;

  /// The call's arguments (null when it carried none) as this record, or `InvalidArguments` of
  /// `tool` with the reader's message.
  static std::expected<ListTabsRequest, ToolError> from_args(std::string_view tool, Json arguments);
};

struct GetOpenScriptRequest {
  std::optional<std::string> tab_id{};
  bool operator==(const GetOpenScriptRequest&) const = default;

  /// The call's arguments (null when it carried none) as this record, or `InvalidArguments` of
  /// `tool` with the reader's message.
  static std::expected<GetOpenScriptRequest, ToolError> from_args(std::string_view tool, Json arguments);
};

struct OpenScriptRequest {
  std::string code{};
  std::optional<std::string> name{};
  std::optional<CratesArg> crates{};  // passed on to the window, not merged here
  bool operator==(const OpenScriptRequest&) const = default;

  /// The call's arguments (null when it carried none) as this record, or `InvalidArguments` of
  /// `tool` with the reader's message.
  static std::expected<OpenScriptRequest, ToolError> from_args(std::string_view tool, Json arguments);
};

struct SetOpenScriptRequest {
  std::string code{};
  std::optional<std::string> tab_id{};
  bool operator==(const SetOpenScriptRequest&) const = default;

  /// The call's arguments (null when it carried none) as this record, or `InvalidArguments` of
  /// `tool` with the reader's message.
  static std::expected<SetOpenScriptRequest, ToolError> from_args(std::string_view tool, Json arguments);
};

struct RunOpenScriptRequest {
  std::optional<std::string> tab_id{};
  std::optional<double> timeout_s{};
  bool operator==(const RunOpenScriptRequest&) const = default;

  /// The call's arguments (null when it carried none) as this record, or `InvalidArguments` of
  /// `tool` with the reader's message.
  static std::expected<RunOpenScriptRequest, ToolError> from_args(std::string_view tool, Json arguments);
};

struct GetLastOutputRequest {
  std::optional<std::string> tab_id{};
  std::optional<std::uint64_t> max_chars{};
  bool operator==(const GetLastOutputRequest&) const = default;

  /// The call's arguments (null when it carried none) as this record, or `InvalidArguments` of
  /// `tool` with the reader's message.
  static std::expected<GetLastOutputRequest, ToolError> from_args(std::string_view tool, Json arguments);
};

inline constexpr std::string_view kTabIdOrActive = "Tab id. Omit for the tab the user is looking at.";

template <>
struct Describe<HoverRequest> {
  static constexpr std::string_view name = "HoverRequest";
  static constexpr std::string_view doc = "Arguments of `hover`.";
  static constexpr auto fields = std::tuple{
      field("code", &HoverRequest::code).described("The Rust script."),
      field("line", &HoverRequest::line).described("1-based line."),
      field("column", &HoverRequest::column).described("1-based column, counted in characters."),
      field("crates", &HoverRequest::crates).described(kCratesAsForRunScript),
  };
};

template <>
struct Describe<CompleteRequest> {
  static constexpr std::string_view name = "CompleteRequest";
  static constexpr std::string_view doc = "Arguments of `complete`.";
  static constexpr auto fields = std::tuple{
      field("code", &CompleteRequest::code).described("The Rust script."),
      field("line", &CompleteRequest::line).described("1-based line of the cursor."),
      field("column", &CompleteRequest::column).described("1-based column of the cursor, counted in characters."),
      field("crates", &CompleteRequest::crates).described(kCratesAsForRunScript),
      field("max_items", &CompleteRequest::max_items).described("Most items to return. Default 50, at most 200."),
  };
};

template <>
struct Describe<CrateSearchRequest> {
  static constexpr std::string_view name = "CrateSearchRequest";
  static constexpr std::string_view doc = "Arguments of `crate_search`.";
  static constexpr auto fields = std::tuple{
      field("query", &CrateSearchRequest::query).described("A crate name or keywords."),
      field("take", &CrateSearchRequest::take).described("Most results to return. Default 10, at most 50."),
  };
};

template <>
struct Describe<ListTabsRequest> {
  static constexpr std::string_view name = "ListTabsRequest";
  static constexpr std::string_view doc = "Arguments of `list_tabs` (none).";
  static constexpr auto fields = std::tuple{};
};

template <>
struct Describe<GetOpenScriptRequest> {
  static constexpr std::string_view name = "GetOpenScriptRequest";
  static constexpr std::string_view doc = "Arguments of `get_open_script`.";
  static constexpr auto fields = std::tuple{
      field("tab_id", &GetOpenScriptRequest::tab_id)
          .described("Tab id from an earlier `open_script` / `get_open_script`. Omit for the tab the user is "
                     "looking at."),
  };
};

template <>
struct Describe<OpenScriptRequest> {
  static constexpr std::string_view name = "OpenScriptRequest";
  static constexpr std::string_view doc = "Arguments of `open_script`.";
  static constexpr auto fields = std::tuple{
      field("code", &OpenScriptRequest::code).described("The Rust script to put in a new tab."),
      field("name", &OpenScriptRequest::name).described("Tab name. Omit for the default."),
      field("crates", &OpenScriptRequest::crates)
          .described("Extra crates, merged into the tab's header (as for `run_script`)."),
  };
};

template <>
struct Describe<SetOpenScriptRequest> {
  static constexpr std::string_view name = "SetOpenScriptRequest";
  static constexpr std::string_view doc = "Arguments of `set_open_script`.";
  static constexpr auto fields = std::tuple{
      field("code", &SetOpenScriptRequest::code)
          .described("The complete new source of the tab. It replaces the existing code as one undoable\nedit: "
                     "the user can press Ctrl+Z."),
      field("tab_id", &SetOpenScriptRequest::tab_id).described(kTabIdOrActive),
  };
};

template <>
struct Describe<RunOpenScriptRequest> {
  static constexpr std::string_view name = "RunOpenScriptRequest";
  static constexpr std::string_view doc = "Arguments of `run_open_script`.";
  static constexpr auto fields = std::tuple{
      field("tab_id", &RunOpenScriptRequest::tab_id).described(kTabIdOrActive),
      field("timeout_s", &RunOpenScriptRequest::timeout_s)
          .described("Stop the run after this many seconds. Default 60."),
  };
};

template <>
struct Describe<GetLastOutputRequest> {
  static constexpr std::string_view name = "GetLastOutputRequest";
  static constexpr std::string_view doc = "Arguments of `get_last_output`.";
  static constexpr auto fields = std::tuple{
      field("tab_id", &GetLastOutputRequest::tab_id)
          .described("Tab id (attached window only). Omit for the tab the user is looking at (or, without a\n"
                     "window, the last `run_script`)."),
      field("max_chars", &GetLastOutputRequest::max_chars)
          .described("Character budget. Default and maximum 200000; output beyond it is dropped and\n`truncated` "
                     "is set."),
  };
};

}  // namespace zephrin::agent
