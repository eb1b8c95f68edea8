/*
 * Turns lines of text into typed messages and builds the outgoing ones. parse_line checks the
 * nesting, parses, and passes the value, or each element of an array, to classify. Text that
 * cannot be read fails as a whole line, while a malformed message becomes an Invalid of its own,
 * so one bad batch member does not spoil the others.
 */
#include "mcp/protocol/jsonrpc.h"

#include <fmt/format.h>

#include "core/text/json_nesting.h"

namespace zephrin::mcp::jsonrpc {

// Null and fractional numbers are refused, and so is 1.0, which parses as a floating-point number.
bool is_valid_id(const Json& id) { return id.is_string() || id.is_number_integer(); }

Message classify(Json value) {
  if (!value.is_object()) return Invalid{nullptr, "Invalid Request: a message must be a JSON object"};
  auto id_it = value.find("id");
  bool has_id = id_it != value.end();
  // Settled before the other checks so that each later Invalid can carry the id; it is null when
  // the id is absent or unusable.
  Json id = has_id && is_valid_id(*id_it) ? *id_it : Json(nullptr);

  auto version = value.find("jsonrpc");
  // The value must be the string; the number 2.0 is refused.
  if (version == value.end() || *version != "2.0")
    return Invalid{id, "Invalid Request: \"jsonrpc\" must be \"2.0\""};

  auto method = value.find("method");
  if (method == value.end()) {
    // The id's type is not checked here, so an error with a null id still counts as a Response and
    // is not answered with another error.
    if (has_id && (value.contains("result") || value.contains("error"))) return Response{RequestId{*id_it}};
    return Invalid{id, "Invalid Request: the message has no \"method\""};
  }
  if (!method->is_string()) return Invalid{id, "Invalid Request: \"method\" must be a string"};

  Json params = nullptr;
  // A null "params" is treated like a missing one.
  if (auto p = value.find("params"); p != value.end() && !p->is_null()) {
    if (!p->is_object() && !p->is_array())
      return Invalid{id, "Invalid Request: \"params\" must be an object or an array"};
    params = std::move(*p);
  }
  // Only a missing id makes a notification; "id": null is present and is refused on the next line.
  if (!has_id) return Notification{method->get<std::string>(), std::move(params)};
  if (!is_valid_id(*id_it)) return Invalid{nullptr, "Invalid Request: \"id\" must be a string or an integer"};
  return Request{RequestId{std::move(id)}, method->get<std::string>(), std::move(params)};
}

Line parse_line(std::string_view text, std::size_t max_depth) {
  if (!core::json_nesting_within(text, max_depth))
    return ParseFailure{fmt::format("Parse error: JSON nested deeper than {} levels", max_depth)};
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return ParseFailure{"Parse error: the line is not valid JSON"};
  if (value.is_array()) {
    Batch batch;
    batch.messages.reserve(value.size());
    // An empty array gives a batch without messages, and an array inside the batch becomes Invalid
    // because classify accepts only objects.
    for (auto& element : value) batch.messages.push_back(classify(std::move(element)));
    return batch;
  }
  return Message{classify(std::move(value))};
}

Json result_message(const Json& id, Json result) {
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["id"] = id;
  m["result"] = std::move(result);
  return m;
}

Json error_message(const Json& id, int code, std::string_view message, std::optional<Json> data) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = message;
  if (data) error["data"] = std::move(*data);
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["id"] = id;
  m["error"] = std::move(error);
  return m;
}

Json notification_message(std::string_view method, std::optional<Json> params) {
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["method"] = method;
  if (params) m["params"] = std::move(*params);
  return m;
}

std::string to_line(const Json& message) {
  // Newlines inside strings are written as escapes, so the message cannot break across lines.
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zephrin::mcp::jsonrpc
