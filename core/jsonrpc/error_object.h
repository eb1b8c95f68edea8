// The error object of an error response, and the codes JSON-RPC itself defines. Protocols on top
// (MCP, LSP) keep their own codes beside their own code.
#pragma once

#include <optional>
#include <string>

#include "core/json/json.h"

namespace zephrin::core::jsonrpc {

using json::Json;

enum ErrorCode : int {
  kParseError = -32700,
  kInvalidRequest = -32600,
  kMethodNotFound = -32601,
  kInvalidParams = -32602,
  kInternalError = -32603,
};

struct Error {
  int code = kInternalError;
  std::string message;
  std::optional<Json> data;
};

/// {"code":…,"message":…[,"data":…]}
Json to_json(const Error& error);

/// An error object as a peer sent it: nothing unless it is an object with an integer code that
/// fits an int and a string message.
std::optional<Error> error_from_json(const Json& value);

}  // namespace zephrin::core::jsonrpc
