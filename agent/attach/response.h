// One answer line of the desktop window, read strictly, and a refusal turned into the agent's error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agent/types/tool_error.h"
#include "core/json/json.h"

namespace zephrin::agent {

using core::json::Json;

struct AttachResponse {
  std::uint64_t id = 0;  // 0 when the window left it out, which no request carries
  bool ok = false;
  Json result{};  // null when absent
  std::optional<std::string> error{};
  std::optional<std::string> code{};
};

/// Answers nested deeper than this are refused before they are parsed.
inline constexpr std::size_t kMaxAnswerDepth = 256;

/// Reads an answer line: an object with "id", "ok", "result", "error" and "code" (other keys
/// ignored, none of these five twice, "ok" required), or an array of those values in that order.
/// A failure describes the problem, with its position when the text is not JSON.
std::expected<AttachResponse, std::string> parse_attach_response(std::string_view line);

/// The agent's error for an answer with "ok" false, chosen by its "code": "denied" declines,
/// "bad-request" refuses the arguments, "unsupported" is unsupported, anything else fails.
ToolError tool_error_from_attach(const std::optional<std::string>& error, const std::optional<std::string>& code);

}  // namespace zephrin::agent
