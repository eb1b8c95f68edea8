// The names of the tools, written once: the catalogue lists its entries under them, and the
// handlers name their tool with them in the errors and questions they make.
#pragma once

#include <string_view>

namespace zephrin::agent::tool_names {

inline constexpr std::string_view run_script = "run_script";
inline constexpr std::string_view check_script = "check_script";
inline constexpr std::string_view complete = "complete";
inline constexpr std::string_view hover = "hover";
inline constexpr std::string_view format_script = "format_script";
inline constexpr std::string_view crate_search = "crate_search";
inline constexpr std::string_view get_last_output = "get_last_output";
inline constexpr std::string_view metrics_summary = "metrics_summary";
inline constexpr std::string_view read_app_log = "read_app_log";
inline constexpr std::string_view export_project = "export_project";
inline constexpr std::string_view build_app = "build_app";
inline constexpr std::string_view list_tabs = "list_tabs";
inline constexpr std::string_view get_open_script = "get_open_script";
inline constexpr std::string_view open_script = "open_script";
inline constexpr std::string_view set_open_script = "set_open_script";
inline constexpr std::string_view run_open_script = "run_open_script";

}  // namespace zephrin::agent::tool_names
