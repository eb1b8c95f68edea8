/*
 * Gives the reason a service ended as display text.
 */
#include "mcp/protocol/quit_reason.h"

namespace zephrin::mcp {

std::string to_string(QuitReason reason) { return reason == QuitReason::Closed ? "Closed" : "Cancelled"; }

}  // namespace zephrin::mcp
