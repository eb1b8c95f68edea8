// JSON-RPC 2.0 messages as this server reads and writes them: one message (or one batch) per line.
// Reading never throws and never recurses deeper than the nesting limit, whatever the line holds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace zephrin::mcp {

using Json = nlohmann::ordered_json;

namespace jsonrpc {

/// The error codes of JSON-RPC 2.0, and the ones MCP adds that this server sends.
enum ErrorCode : int {
  kParseError = -32700,
  kInvalidRequest = -32600,
  kMethodNotFound = -32601,
  kInvalidParams = -32602,
  kInternalError = -32603,
  kUnsupportedProtocolVersion = -32022,
};

/// Deeper JSON than this is refused before it reaches the parser.
inline constexpr std::size_t kDefaultMaxDepth = 256;

/// A request id: a string or an integer, kept as the JSON value so it is echoed exactly.
struct RequestId {
  Json value;
  /// A text that tells ids apart (the string "1" and the number 1 differ).
  std::string key() const { return value.dump(); }
};

struct Request {
  RequestId id;
  std::string method;
  Json params;  // an object, an array, or null when the message had none
};

struct Notification {
  std::string method;
  Json params;
};

/// A result or error sent to us; this server sends no requests, so these are dropped.
struct Response {
  RequestId id;
};

/// A message that is not a valid request or notification. `id` is the request's id when one
/// could be read, else null; the answer is an Invalid Request error with that id.
struct Invalid {
  Json id;
  std::string message;
};

using Message = std::variant<Request, Notification, Response, Invalid>;

/// What one line holds: a single message, a batch, or a JSON text that could not be read.
struct ParseFailure {
  std::string message;
};
struct Batch {
  std::vector<Message> messages;
};
using Line = std::variant<Message, Batch, ParseFailure>;

/// Reads one line. Blank lines are not passed here.
Line parse_line(std::string_view text, std::size_t max_depth = kDefaultMaxDepth);

/// Sorts a parsed JSON value into one of the message kinds.
Message classify(Json value);

/// True for a string, or a number that is an integer (signed or unsigned 64-bit).
bool is_valid_id(const Json& id);

/// {"jsonrpc":"2.0","id":…,"result":…}
Json result_message(const Json& id, Json result);
/// {"jsonrpc":"2.0","id":…,"error":{"code":…,"message":…[,"data":…]}}
Json error_message(const Json& id, int code, std::string_view message, std::optional<Json> data = std::nullopt);
/// {"jsonrpc":"2.0","method":…[,"params":…]}
Json notification_message(std::string_view method, std::optional<Json> params = std::nullopt);

/// A message as one line of compact JSON (no newline). Never throws: text that is not valid UTF-8
/// is written with replacement characters.
std::string to_line(const Json& message);

}  // namespace jsonrpc
}  // namespace zephrin::mcp
