/*
 * Builds the small JSON Schema pieces from which larger schemas are assembled, and adjusts
 * finished ones. The form functions return a fresh object for a kind of value, `nullable` widens a
 * schema to accept null, and `describe` and `swap_remove` edit the keys of the object they are
 * given. The key handling relies on `Json` keeping insertion order.
 */
#include "agent/schema/schema_rules.h"

#include <string>

namespace zephrin::agent::schema {
namespace {

/// Whether an integer form admits negative numbers.
enum class Signed { Yes, No };

Json integer_form(std::string_view format, Signed sign) {
  Json s = {{"type", "integer"}, {"format", std::string(format)}};
  if (sign == Signed::No) s["minimum"] = 0;
  return s;
}

// Looks at `type` alone, as a string or a list; an alternative that admits null only through
// `enum` or a reference gives false.
bool admits_null(const Json& alternative) {
  if (!alternative.is_object() || !alternative.contains("type")) return false;
  const Json& type = alternative["type"];
  if (type.is_string()) return type == "null";
  if (type.is_array())
    for (const Json& t : type)
      if (t == "null") return true;
  return false;
}

}  // namespace

Json text_form() { return {{"type", "string"}}; }
Json boolean_form() { return {{"type", "boolean"}}; }
Json number_form() { return {{"type", "number"}, {"format", "double"}}; }
Json count_form() { return integer_form("uint", Signed::No); }
Json uint32_form() { return integer_form("uint32", Signed::No); }
Json uint64_form() { return integer_form("uint64", Signed::No); }
Json int32_form() { return integer_form("int32", Signed::Yes); }
Json array_form(Json items) { return {{"type", "array"}, {"items", std::move(items)}}; }
Json object_form() { return {{"type", "object"}, {"additionalProperties", true}}; }

Json nullable(Json schema) {
  if (schema.is_boolean()) return schema.get<bool>() ? schema : Json{{"type", "null"}};
  // A bare `anyOf` with a null alternative is returned as it is, so applying `nullable` twice adds
  // no second null branch.
  if (schema.size() == 1 && schema.contains("anyOf")) {
    for (const Json& alternative : schema["anyOf"])
      if (admits_null(alternative)) return schema;
  }
  // These keywords constrain the value independently of `type`, so widening `type` would not let
  // null through; the whole schema becomes one branch of a new `anyOf` instead.
  for (const char* key : {"if", "allOf", "anyOf", "oneOf", "$ref"}) {
    if (schema.contains(key)) return Json{{"anyOf", Json::array({std::move(schema), Json{{"type", "null"}}})}};
  }
  if (schema.contains("type")) {
    Json& type = schema["type"];
    if (type.is_string() && type != "null") {
      type = Json::array({type, "null"});
    } else if (type.is_array() && !admits_null(schema)) {
      type.push_back("null");
    }
  }
  // A value must satisfy `type` and also `const` or `enum`, so null has to be added here too: a
  // `const` of "a" becomes the `enum` ["a", null].
  if (schema.contains("const")) {
    Json value = schema["const"];
    schema.erase("const");
    schema["enum"] = Json::array({std::move(value), nullptr});
  } else if (schema.contains("enum")) {
    Json& values = schema["enum"];
    if (std::find(values.begin(), values.end(), Json(nullptr)) == values.end()) values.push_back(nullptr);
  }
  return schema;
}

Json reference_to(std::string_view name) { return {{"$ref", "#/$defs/" + std::string(name)}}; }

void describe(Json& schema, std::string_view text) {
  if (!text.empty()) schema["description"] = std::string(text);
}

void swap_remove(Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return;
  Json rebuilt = Json::object();
  std::string last_key;
  Json last_value;
  // The last value is taken out first because it is needed earlier, at the removed key's place:
  // removing a from a, b, c gives c, b. Removing c gives a, b, since the second loop stops before
  // the last entry.
  for (auto entry = object.begin(); entry != object.end(); ++entry) {
    if (std::next(entry) == object.end()) {
      last_key = entry.key();
      last_value = std::move(entry.value());
    }
  }
  for (auto entry = object.begin(); entry != object.end(); ++entry) {
    if (std::next(entry) == object.end()) break;
    if (entry.key() == key) rebuilt[last_key] = std::move(last_value);
    else rebuilt[entry.key()] = std::move(entry.value());
  }
  object = std::move(rebuilt);
}

}  // namespace zephrin::agent::schema
