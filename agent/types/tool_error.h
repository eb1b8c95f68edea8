// The failure of a tool call, with the display text the agent reads.
#pragma once

#include <string>
#include <string_view>

namespace zephrin::agent {

struct ToolError {
  enum class Kind { Failed, InvalidArguments, UnknownTool, Unsupported, Declined, Cancelled };

  Kind kind = Kind::Failed;
  std::string tool;  // InvalidArguments only: the tool (or "crates") whose arguments were refused
  std::string text;  // the payload: the error text, the message, the name or the question's title

  static ToolError failed(std::string text) { return {Kind::Failed, {}, std::move(text)}; }
  static ToolError invalid_arguments(std::string tool, std::string err) {
    return {Kind::InvalidArguments, std::move(tool), std::move(err)};
  }
  static ToolError unknown_tool(std::string name) { return {Kind::UnknownTool, {}, std::move(name)}; }
  static ToolError unsupported(std::string text) { return {Kind::Unsupported, {}, std::move(text)}; }
  static ToolError declined(std::string title) { return {Kind::Declined, {}, std::move(title)}; }
  static ToolError cancelled() { return {Kind::Cancelled, {}, {}}; }

  /// The display text: the text itself, "invalid arguments for {tool}: {err}", "unknown tool
  /// '{name}'", "The user declined: {title}" or "cancelled".
  [[nodiscard]] std::string display() const;

  bool operator==(const ToolError&) const = default;
};

/// `ToolError::InvalidArguments` for a check of the dispatcher or a handler.
inline ToolError tool_arg_error(std::string_view tool, std::string_view message) {
  return ToolError::invalid_arguments(std::string(tool), std::string(message));
}

}  // namespace zephrin::agent
