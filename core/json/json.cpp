/*
 * Both text forms come from the same dump call and differ only in indent; non-ASCII characters
 * stay unescaped.
 */
#include "core/json/json.h"

namespace zephrin::core::json {

std::string to_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string to_pretty_text(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace zephrin::core::json
