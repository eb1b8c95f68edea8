// The fixed forms of the record schemas (JSON Schema draft 2020-12) and the steps that do not
// depend on a record type: the schema of each kind of value, the nullable form, the reference
// object, the description and the key removal of a finished root.
#pragma once

#include <string_view>

#include "core/json/json.h"

namespace zephrin::agent::schema {

using core::json::Json;

inline constexpr std::string_view kDraft202012 = "https://json-schema.org/draft/2020-12/schema";

Json text_form();
Json boolean_form();
Json number_form();
Json count_form();
Json uint32_form();
Json uint64_form();
Json int32_form();
Json array_form(Json items);
/// An object whose members may be any JSON value.
Json object_form();

/// The schema `schema` with null admitted as well.
Json nullable(Json schema);

/// {"$ref": "#/$defs/{name}"}.
Json reference_to(std::string_view name);

/// Sets "description" on `schema` (a new last key, or the existing one replaced); an empty text
/// sets nothing.
void describe(Json& schema, std::string_view text);

/// Removes `key` from `object` the way a map that keeps insertion order by index removes it:
/// the last key moves into the removed key's place.
void swap_remove(Json& object, std::string_view key);

}  // namespace zephrin::agent::schema
