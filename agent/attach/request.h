// One request to the desktop window as the line that goes on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json.h"

namespace zephrin::agent {

using core::json::Json;

inline constexpr std::string_view kHelloOp = "hello";

struct AttachRequest {
  std::string op;
  std::optional<Json> args{};                   // an object; never for hello, always for a window operation
  std::optional<std::string> client_name{};     // hello only
  std::optional<std::string> client_version{};  // hello only, when known
  std::uint32_t protocol = 0;                   // 1 in hello, 0 otherwise
};

/// The compact JSON object of `request` under `id` ("id", "op", "args", "client_name",
/// "client_version", "protocol" in this order, absent parts left out), ended by a line feed.
std::string request_line(std::uint64_t id, const AttachRequest& request);

}  // namespace zephrin::agent
