#include "core/jsonrpc/id.h"

namespace zephrin::core::jsonrpc {

bool is_request_id(const Json& id) { return id.is_string() || id.is_number_integer(); }

}  // namespace zephrin::core::jsonrpc
