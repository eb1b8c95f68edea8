/*
 * Parses an answer line into an AttachResponse and maps a refusal to a ToolError.
 * parse_attach_response watches the keys during parsing, then accepts an array or an object, and
 * both forms go through read_field. The first problem found ends the reading with a text that
 * describes it.
 */
#include "agent/attach/response.h"

#include <array>

#include <fmt/format.h>

#include "core/json/json_parse.h"
#include "core/json/json_words.h"

namespace zephrin::agent {
namespace {

// The order matters: an index here is the field's position in the array form, its case in
// read_field and its slot in seen_key.
constexpr std::array<std::string_view, 5> kKeys{"id", "ok", "result", "error", "code"};
constexpr std::string_view kDeclinedPrefix = "The user declined: ";

using Read = std::expected<void, std::string>;

// A negative integer has the right type but a bad value; 1.5, "7" and null are wrong types. The
// two get different messages.
Read read_id(const Json& value, AttachResponse& out) {
  if (value.is_number_unsigned()) {
    out.id = value.get<std::uint64_t>();
    return {};
  }
  if (value.is_number_integer())
    return std::unexpected(core::json::invalid_value(core::json::found_value(value), core::json::kExpectU64));
  return std::unexpected(core::json::invalid_type(core::json::found_value(value), core::json::kExpectU64));
}

Read read_ok(const Json& value, AttachResponse& out) {
  if (!value.is_boolean())
    return std::unexpected(core::json::invalid_type(core::json::found_value(value), core::json::kExpectBoolean));
  out.ok = value.get<bool>();
  return {};
}

// Null counts as absent and leaves `out` empty.
Read read_text(const Json& value, std::optional<std::string>& out) {
  if (value.is_null()) return {};
  if (!value.is_string())
    return std::unexpected(core::json::invalid_type(core::json::found_value(value), core::json::kExpectString));
  out = value.get<std::string>();
  return {};
}

Read read_field(std::size_t index, Json& value, AttachResponse& out) {
  switch (index) {
    case 0: return read_id(value, out);
    case 1: return read_ok(value, out);
    case 2: out.result = std::move(value); return {};
    case 3: return read_text(value, out.error);
    default: return read_text(value, out.code);
  }
}

}  // namespace

std::expected<AttachResponse, std::string> parse_attach_response(std::string_view line) {
  // A repeated key of the answer itself is refused; inside "result" the last value stands.
  std::string repeated;
  std::array<bool, kKeys.size()> seen_key{};
  // Repeats must be caught during parsing, because the parsed object holds each key once. Depth 1
  // is the answer's own keys. For {"ok":true,"ok":false} the second "ok" finds seen_key[1] already
  // set, and `repeated` becomes "ok".
  const core::json::KeySeen watch = [&](std::size_t depth, const std::string& key) {
    if (depth != 1) return;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (key != kKeys[i]) continue;
      if (seen_key[i] && repeated.empty()) repeated = key;
      seen_key[i] = true;
    }
  };
  auto parsed = core::json::parse_json(line, kMaxAnswerDepth, watch);
  if (!parsed) {
    if (parsed.error().too_deep) return std::unexpected(fmt::format("nested deeper than {} levels", kMaxAnswerDepth));
    // A parse error: the parser's message without its exception's name.
    std::string_view text = parsed.error().message;
    if (auto close = text.find("] "); text.starts_with("[json.exception.") && close != std::string_view::npos)
      text.remove_prefix(close + 2);
    return std::unexpected(std::string(text));
  }
  Json& value = *parsed;

  AttachResponse response;
  if (value.is_array()) {
    // "id" and "ok" are required here, so [7,true] is the shortest array accepted. In the object
    // form only "ok" is; a missing id stays 0.
    if (value.size() < 2 || value.size() > kKeys.size())
      return std::unexpected(core::json::invalid_length(value.size(), "struct AttachResponse with 2 to 5 elements"));
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto read = read_field(i, value[i], response); !read) return std::unexpected(read.error());
    return response;
  }
  if (!value.is_object())
    return std::unexpected(
        core::json::invalid_type(core::json::found_value(value), core::json::expect_struct("AttachResponse")));
  if (!repeated.empty()) return std::unexpected(core::json::duplicate_field(repeated));
  bool has_ok = false;
  for (auto&& [key, item] : value.items()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (key != kKeys[i]) continue;
      if (auto read = read_field(i, item, response); !read) return std::unexpected(read.error());
      has_ok = has_ok || i == 1;
    }
  }
  // Without this check a missing "ok" would pass as the default false and look like a refusal by
  // the window.
  if (!has_ok) return std::unexpected(core::json::missing_field("ok"));
  return response;
}

ToolError tool_error_from_attach(const std::optional<std::string>& error, const std::optional<std::string>& code) {
  std::string text = error.value_or("Zephrin refused the request.");
  // An absent code equals none of these texts, so it ends as a plain failure.
  if (code == "denied") {
    // "The user declined: not now" becomes "not now"; a text without the prefix is passed on
    // whole.
    if (text.starts_with(kDeclinedPrefix)) text.erase(0, kDeclinedPrefix.size());
    return ToolError::declined(std::move(text));
  }
  if (code == "bad-request") return ToolError::invalid_arguments("window", std::move(text));
  if (code == "unsupported") return ToolError::unsupported(std::move(text));
  return ToolError::failed(std::move(text));
}

}  // namespace zephrin::agent
