#include "core/jsonrpc/message.h"

#include <fmt/format.h>

#include <expected>
#include <optional>

#include "core/json/json_parse.h"
#include "core/jsonrpc/id_scanner.h"

namespace zephrin::core::jsonrpc {

namespace {

Message classify_answer(Json& value, const Json& id) {
  auto result = value.find("result");
  auto error = value.find("error");
  if (result != value.end() && error != value.end())
    return Invalid{Id{id}, "Invalid Response: it holds both \"result\" and \"error\"", true};
  auto raw_id = value.find("id");
  if (result != value.end()) {
    if (raw_id == value.end() || !is_request_id(*raw_id))
      return Invalid{Id{nullptr}, "Invalid Response: \"id\" must be a string or an integer", true};
    return Response{Id{std::move(*raw_id)}, std::move(*result)};
  }
  if (raw_id == value.end() || !(raw_id->is_null() || is_request_id(*raw_id)))
    return Invalid{Id{nullptr}, "Invalid Response: \"id\" must be a string, an integer or null", true};
  auto parsed = error_from_json(*error);
  if (!parsed)
    return Invalid{Id{id}, "Invalid Response: \"error\" must be an object with an integer code and a string message",
                   true};
  return ErrorResponse{Id{std::move(*raw_id)}, std::move(*parsed)};
}

/// A message nested deeper than the parser may go, read without building its values: its top
/// level alone, by the reader that reads an over-long line's, so both refusals carry the id a
/// readable message would be answered under. Nothing when the text is not one JSON object, so
/// that only what is really a message is answered under its id.
std::optional<Message> refused_for_depth(std::string_view text, std::size_t max_depth) {
  IdScanner scanner(text.size());
  scanner.feed(text);
  if (!scanner.is_object()) return std::nullopt;
  return Invalid{scanner.id(), fmt::format("Invalid Request: the message is nested deeper than {} levels", max_depth),
                 !scanner.has_method() && scanner.has_result_or_error()};
}

}  // namespace

Message classify(Json value) {
  if (!value.is_object()) return Invalid{Id{nullptr}, "Invalid Request: a message must be a JSON object"};
  auto id_it = value.find("id");
  bool has_id = id_it != value.end();
  Json id = has_id && is_request_id(*id_it) ? *id_it : Json(nullptr);

  auto version = value.find("jsonrpc");
  if (version == value.end() || *version != "2.0")
    return Invalid{Id{id}, "Invalid Request: \"jsonrpc\" must be \"2.0\""};

  auto method = value.find("method");
  if (method == value.end()) {
    if (value.contains("result") || value.contains("error")) return classify_answer(value, id);
    return Invalid{Id{id}, "Invalid Request: the message has no \"method\""};
  }
  if (!method->is_string()) return Invalid{Id{id}, "Invalid Request: \"method\" must be a string"};

  Json params = nullptr;
  if (auto p = value.find("params"); p != value.end() && !p->is_null()) {
    if (!p->is_object() && !p->is_array())
      return Invalid{Id{id}, "Invalid Request: \"params\" must be an object or an array"};
    params = std::move(*p);
  }
  if (!has_id) return Notification{method->get<std::string>(), std::move(params)};
  if (!is_request_id(*id_it)) return Invalid{Id{nullptr}, "Invalid Request: \"id\" must be a string or an integer"};
  return Request{Id{std::move(id)}, method->get<std::string>(), std::move(params)};
}

Parsed parse(std::string_view text, std::size_t max_depth) {
  std::expected<Json, json::JsonParseError> parsed = json::parse_json(text, max_depth);
  if (!parsed) {
    if (!parsed.error().too_deep) return ParseFailure{"Parse error: the text is not valid JSON"};
    if (std::optional<Message> refused = refused_for_depth(text, max_depth)) return std::move(*refused);
    return ParseFailure{"Parse error: " + parsed.error().message};
  }
  Json value = std::move(*parsed);
  if (value.is_array()) {
    Batch batch;
    batch.messages.reserve(value.size());
    for (auto& element : value) batch.messages.push_back(classify(std::move(element)));
    return batch;
  }
  return Message{classify(std::move(value))};
}

namespace {

Json envelope() {
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  return m;
}

}  // namespace

Json to_json(Request message) {
  Json m = envelope();
  m["id"] = std::move(message.id.value);
  m["method"] = std::move(message.method);
  if (!message.params.is_null()) m["params"] = std::move(message.params);
  return m;
}

Json to_json(Notification message) {
  Json m = envelope();
  m["method"] = std::move(message.method);
  if (!message.params.is_null()) m["params"] = std::move(message.params);
  return m;
}

Json to_json(Response message) {
  Json m = envelope();
  m["id"] = std::move(message.id.value);
  m["result"] = std::move(message.result);
  return m;
}

Json to_json(ErrorResponse message) {
  Json m = envelope();
  m["id"] = std::move(message.id.value);
  m["error"] = to_json(message.error);
  return m;
}

}  // namespace zephrin::core::jsonrpc
