// Why a service ended, when it ended normally.
#pragma once

#include <string>

namespace zephrin::mcp {

enum class QuitReason { Closed, Cancelled };

/// "Closed" or "Cancelled".
std::string to_string(QuitReason reason);

}  // namespace zephrin::mcp
