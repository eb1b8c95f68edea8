#include "core/jsonrpc/error_object.h"

#include <limits>

namespace zephrin::core::jsonrpc {

Json to_json(const Error& error) {
  Json j = Json::object();
  j["code"] = error.code;
  j["message"] = error.message;
  if (error.data) j["data"] = *error.data;
  return j;
}

std::optional<Error> error_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto code = value.find("code");
  auto message = value.find("message");
  if (code == value.end() || !code->is_number_integer() || message == value.end() || !message->is_string())
    return std::nullopt;
  if (code->is_number_unsigned()) {
    if (code->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
  } else {
    auto n = code->get<std::int64_t>();
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return std::nullopt;
  }
  Error error{code->get<int>(), message->get<std::string>(), std::nullopt};
  if (auto data = value.find("data"); data != value.end()) error.data = *data;
  return error;
}

}  // namespace zephrin::core::jsonrpc
