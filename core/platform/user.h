// The identity of the user this process runs as. Windows names users by SID; here the effective
// user id in decimal stands in for it (it names the attach socket and is what a peer's
// credentials are compared with).
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace zephrin::core::platform {

/// A user id (a uid here).
using UserId = std::uint32_t;

/// The effective user id of this process.
UserId current_user_id();

/// The effective user id of this process as decimal text, for example "1000". Never fails on Linux;
/// it keeps the Result so callers handle the same failure path on every platform.
Result<std::string> current_user_sid();

/// A user id as the same decimal text. Windows converts an in-memory SID here; a uid needs no
/// conversion, so this one function serves both that and `current_user_sid`.
std::string sid_to_string(UserId uid);

}  // namespace zephrin::core::platform
