// The checks the dispatcher applies to arguments after reading: the window that the window tools
// need, a run's time limit, the full paths that export and build write to, and the texts that must
// not be blank or must be a log name.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/services/services.h"
#include "agent/types/tool_error.h"

namespace zephrin::agent {

inline constexpr std::string_view kNoWindowText =
    "No Zephrin window is attached. Start Zephrin (the desktop app) and use the MCP server's --attach mode; this "
    "tool acts on the window you can see.";

/// `Unsupported` with the no-window text.
ToolError window_not_attached();

/// The host's window link, or `Unsupported` with the no-window text when it has none.
std::expected<std::shared_ptr<WindowLink>, ToolError> require_window(const std::shared_ptr<WindowLink>& window);

/// A run's time limit from `timeout_s`: absent, NaN or infinite gives 60 s; then kept between 0.1 s
/// and 3600 s.
std::chrono::nanoseconds timeout_from_secs(std::optional<double> seconds);

/// `text` trimmed of white space at both ends, when that is an absolute path; else invalid
/// arguments of `tool` with "'{field}' must be a full path such as /home/me/projects/my-tool", or,
/// for a full path holding a NUL (the only character besides "/" that no file name can hold),
/// "'{field}' holds a NUL character, which no file name can hold".
std::expected<std::filesystem::path, ToolError> require_full_path(std::string_view tool, std::string_view field,
                                                                  std::string_view text);

/// Invalid arguments of `tool` with "'code' must not be empty" when `code` is empty or white space.
std::expected<void, ToolError> require_code(std::string_view tool, std::string_view code);

/// Invalid arguments of `tool` with "'code' is larger than the limit of 4 MiB" when `code` is longer
/// than a script file may be.
std::expected<void, ToolError> require_script_size(std::string_view tool, std::string_view code);

/// Invalid arguments of `tool` with "'query' must not be empty" when `query` is empty or white
/// space; a query that passes goes on untrimmed.
std::expected<void, ToolError> require_query(std::string_view tool, std::string_view query);

inline constexpr std::string_view kOwnLogName = "zephrin-mcp";

/// The program whose log `read_app_log` reads: `app`, or this server's when absent. A name that is
/// empty or holds anything but ASCII letters, digits, "-" and "_" is invalid arguments of `tool`,
/// since it becomes part of a file name.
std::expected<std::string, ToolError> log_app_name(std::string_view tool, std::optional<std::string> app);

}  // namespace zephrin::agent
