// A `crates` argument given as a table, from the JSON object text a test writes.
#pragma once

#include <optional>
#include <utility>

#include "agent/types/crates_arg.h"
#include "core/json/json.h"

namespace zephrin::test {

inline std::optional<agent::CratesArg> crates_table(const char* json) {
  agent::CratesArg::Table table;
  const core::json::Json parsed = core::json::Json::parse(json);
  for (auto& [name, value] : parsed.items()) table.emplace(name, value);
  return agent::CratesArg::of_table(std::move(table));
}

}  // namespace zephrin::test
