#include "core/jsonrpc/message.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <expected>
#include <optional>

#include "core/json/json_cursor.h"
#include "core/json/json_parse.h"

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

/// The id a token stands for when it is one a request may carry (a string, or an integer that fits
/// 64 bits as the parser would keep it), else null.
Json request_id_of(const json::Token& token) {
  if (token.kind == json::TokenKind::String) return token.text;
  if (token.kind != json::TokenKind::Number || !token.integer) return nullptr;
  const char* begin = token.text.data();
  const char* end = begin + token.text.size();
  if (token.text.starts_with('-')) {
    std::int64_t n = 0;
    // "-0" is the floating-point -0.0 to the parser.
    if (std::from_chars(begin, end, n).ec != std::errc() || n == 0) return nullptr;
    return n;
  }
  std::uint64_t n = 0;
  if (std::from_chars(begin, end, n).ec != std::errc()) return nullptr;
  return n;
}

/// A message nested deeper than the parser may go, read without building its values: its top
/// level alone, the deep parts skipped. Nothing when the text is not one JSON value (or is not
/// an object), so that only what is really a message is answered under its id.
std::optional<Message> refused_for_depth(std::string_view text, std::size_t max_depth) {
  json::JsonCursor cursor(text);
  auto start = cursor.value();
  if (!start || start->kind != json::TokenKind::ObjectStart) return std::nullopt;
  Json id = nullptr;
  bool has_method = false;
  bool answers = false;
  for (bool first = true;; first = false) {
    auto key = cursor.next_key(first);
    if (!key) return std::nullopt;
    if (!*key) break;
    auto value = cursor.value();
    if (!value) return std::nullopt;
    // A repeated key takes its last value, as the parser has it.
    if (**key == "id") id = request_id_of(*value);
    has_method |= **key == "method";
    answers |= **key == "result" || **key == "error";
    if (!cursor.skip_rest(*value)) return std::nullopt;
  }
  if (!cursor.expect_end()) return std::nullopt;
  return Invalid{Id{std::move(id)},
                 fmt::format("Invalid Request: the message is nested deeper than {} levels", max_depth),
                 !has_method && answers};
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
