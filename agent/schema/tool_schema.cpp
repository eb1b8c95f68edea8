/*
 * Completes a root schema; `title` and `description` go last, after `$schema` and `$defs`, because
 * each removal moves the final key into the gap.
 */
#include "agent/schema/tool_schema.h"

namespace zephrin::agent::schema {

Json finish_root(Json schema, std::string_view title, Json definitions) {
  if (!schema.contains("title")) schema["title"] = std::string(title);
  schema["$schema"] = std::string(kDraft202012);
  if (!definitions.empty()) schema["$defs"] = std::move(definitions);
  swap_remove(schema, "title");
  swap_remove(schema, "description");
  return schema;
}

}  // namespace zephrin::agent::schema
