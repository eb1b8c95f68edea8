// JSON-RPC 2.0 messages: the kinds a peer can send, how a received text is sorted into them, and
// their JSON forms for sending. Reading never throws and never recurses deeper than the nesting
// limit, whatever the text holds. Framing (lines, Content-Length) belongs to the transports.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.h"
#include "core/jsonrpc/error_object.h"
#include "core/jsonrpc/id.h"

namespace zephrin::core::jsonrpc {

using json::Json;

struct Request {
  Id id;
  std::string method;
  Json params;  // an object, an array, or null when the message has none
};

struct Notification {
  std::string method;
  Json params;  // as for Request
};

struct Response {
  Id id;
  Json result;
};

struct ErrorResponse {
  Id id;  // null when the peer could not read the id of what it answers
  Error error;
};

/// A message that is none of the kinds above. `id` is its id when one could be read, else null.
/// `response` is set when it was meant as an answer (no method, but a result or an error): such a
/// message is never answered, so two peers cannot bounce errors back and forth.
struct Invalid {
  Id id;
  std::string message;
  bool response = false;
};

using Message = std::variant<Request, Notification, Response, ErrorResponse, Invalid>;

struct Batch {
  std::vector<Message> messages;
};

/// A text that is not JSON, or a batch nested too deeply to be read.
struct ParseFailure {
  std::string message;
};

/// What one received text holds: a single message, a batch (a JSON array), or nothing readable.
using Parsed = std::variant<Message, Batch, ParseFailure>;

/// A message nested deeper than `max_depth` is refused unparsed as an invalid one, with the id of
/// its top level when it has one: the deep parts are skipped, not read into values.
Parsed parse(std::string_view text, std::size_t max_depth = json::kDefaultMaxDepth);

/// Sorts one parsed JSON value into a message kind.
Message classify(Json value);

/// {"jsonrpc":"2.0","id":…,"method":…[,"params":…]}
Json to_json(Request message);
/// {"jsonrpc":"2.0","method":…[,"params":…]}
Json to_json(Notification message);
/// {"jsonrpc":"2.0","id":…,"result":…}
Json to_json(Response message);
/// {"jsonrpc":"2.0","id":…,"error":{"code":…,"message":…[,"data":…]}}
Json to_json(ErrorResponse message);

}  // namespace zephrin::core::jsonrpc
