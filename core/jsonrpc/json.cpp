#include "core/jsonrpc/json.h"

namespace zephrin::core::jsonrpc {

std::string to_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace zephrin::core::jsonrpc
