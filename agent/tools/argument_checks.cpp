/*
 * Turns tool arguments into usable values or into the `ToolError` that ends the call. The checks
 * keep no state, and the two blank-text checks share one helper. A time limit is the exception: it
 * is brought into range, never refused.
 */
#include "agent/tools/argument_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/script/script_size.h"
#include "core/text/white_space.h"

namespace zephrin::agent {

ToolError window_not_attached() { return ToolError::unsupported(std::string(kNoWindowText)); }

std::expected<std::shared_ptr<WindowLink>, ToolError> require_window(const std::shared_ptr<WindowLink>& window) {
  if (!window) return std::unexpected(window_not_attached());
  return window;
}

std::chrono::nanoseconds timeout_from_secs(std::optional<double> seconds) {
  // NaN must be replaced before the clamp, which would pass it through to the rounding. Infinity
  // also gives 60 s, not the 3600 s maximum; 0 and -5 give 0.1 s, which is 100000000 ns.
  double s = seconds && std::isfinite(*seconds) ? *seconds : 60.0;
  s = std::clamp(s, 0.1, 3600.0);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(s * 1e9)));
}

std::expected<std::filesystem::path, ToolError> require_full_path(std::string_view tool, std::string_view field,
                                                                  std::string_view text) {
  const std::string_view trimmed = core::trim_unicode_white_space(text);
  // The empty test comes first because `front` needs at least one character. " /tmp/a " passes as
  // "/tmp/a", while "~/a" is refused; whether the path exists is not checked.
  if (trimmed.empty() || trimmed.front() != '/')
    return std::unexpected(
        tool_arg_error(tool, fmt::format("'{}' must be a full path such as /home/me/projects/my-tool", field)));
  // The system would take the path only up to the NUL, and write there.
  if (trimmed.find('\0') != std::string_view::npos)
    return std::unexpected(
        tool_arg_error(tool, fmt::format("'{}' holds a NUL character, which no file name can hold", field)));
  return std::filesystem::path(trimmed);
}

namespace {

// Trims only for the test; the caller's text is left as it was.
std::expected<void, ToolError> require_not_blank(std::string_view tool, std::string_view field, std::string_view text) {
  if (!core::trim_unicode_white_space(text).empty()) return {};
  return std::unexpected(tool_arg_error(tool, fmt::format("'{}' must not be empty", field)));
}

bool is_log_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::expected<void, ToolError> require_code(std::string_view tool, std::string_view code) {
  return require_not_blank(tool, "code", code);
}

std::expected<void, ToolError> require_script_size(std::string_view tool, std::string_view code) {
  // Counts bytes, not characters, and a script of exactly the limit passes.
  if (code.size() <= core::kMaxScriptBytes) return {};
  return std::unexpected(tool_arg_error(
      tool, fmt::format("'code' is larger than the limit of {} MiB", core::kMaxScriptBytes / (1024 * 1024))));
}

std::expected<void, ToolError> require_query(std::string_view tool, std::string_view query) {
  return require_not_blank(tool, "query", query);
}

std::expected<std::string, ToolError> log_app_name(std::string_view tool, std::optional<std::string> app) {
  std::string name = app ? std::move(*app) : std::string(kOwnLogName);
  // `all_of` is true for an empty range, so emptiness needs its own test. An absent `app` takes
  // the default name, but a present, empty one is refused.
  if (name.empty() || !std::ranges::all_of(name, is_log_name_char))
    return std::unexpected(
        tool_arg_error(tool, "'app' must be a log name such as zephrin, zephrin-mcp or zephrin-cli"));
  return name;
}

}  // namespace zephrin::agent
