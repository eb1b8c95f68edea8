// A message id as the peer sent it or as we chose it. Kept as the JSON value, so any id is echoed
// exactly (a 64-bit unsigned one digit for digit), and ids of different JSON types stay apart.
#pragma once

#include <string>

#include "core/json/json.h"

namespace zephrin::core::jsonrpc {

using json::Json;

struct Id {
  Json value;  // null: the id of a message that could not be read

  /// A text that tells ids of every JSON type apart: the string "1", the integer 1 and the
  /// number 1.0 differ.
  std::string key() const { return json::to_text(value); }

  friend bool operator==(const Id& a, const Id& b) { return a.key() == b.key(); }
};

/// What a request may carry as its id: a string, or an integer (signed or unsigned 64-bit).
bool is_request_id(const Json& id);

}  // namespace zephrin::core::jsonrpc
