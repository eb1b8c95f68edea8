// The root schema of a tool's arguments or result: the record's schema with the root's
// definitions, finished without a title or a description (the tool's own description stands in
// their place).
#pragma once

#include "agent/schema/record_schema.h"

namespace zephrin::agent::schema {

/// Finishes `schema` as a root: a title when it has none, "$schema", "$defs" when `definitions`
/// is not empty, then the title and the description removed.
Json finish_root(Json schema, std::string_view title, Json definitions);

template <DescribedRecord R>
Json tool_schema() {
  Generator generator;
  Json schema = generator.record<R>();
  return finish_root(std::move(schema), Describe<R>::name, std::move(generator.definitions()));
}

}  // namespace zephrin::agent::schema
