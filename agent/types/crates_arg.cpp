/*
 * Turns a `crates` argument from JSON into a variant of text or name-keyed map and back, without
 * parsing the TOML or checking the entries.
 */
#include "agent/types/crates_arg.h"

namespace zephrin::agent {

// Built in place: g++ 12 false warning, see ARCHITECTURE.md (a moved variant).
CratesArg CratesArg::of_text(Text text) {
  CratesArg crates;
  crates.value.emplace<Text>(std::move(text));
  return crates;
}

CratesArg CratesArg::of_table(Table table) {
  CratesArg crates;
  crates.value.emplace<Table>(std::move(table));
  return crates;
}

std::expected<std::optional<CratesArg>, std::string> CratesArg::from_json(Json value) {
  // Null yields an empty optional, whereas "" yields a present argument holding empty text.
  if (value.is_null()) return std::nullopt;
  std::optional<CratesArg> crates(std::in_place);
  if (value.is_string()) {
    crates->value.emplace<Text>(std::move(value.get_ref<std::string&>()));
  } else if (value.is_object()) {
    Table& table = crates->value.emplace<Table>();
    // `emplace` keeps an existing entry, so the first of any repeated name wins.
    for (auto& [name, entry] : value.items()) table.emplace(name, std::move(entry));
  } else {
    return std::unexpected(std::string(kCratesArgMismatch));
  }
  return crates;
}

Json CratesArg::to_json(const CratesArg& crates) {
  if (const Text* text = std::get_if<Text>(&crates.value)) return Json(*text);
  // Starting from an explicit object makes an empty table write {} rather than null.
  Json object = Json::object();
  for (const auto& [name, entry] : std::get<Table>(crates.value)) object[name] = entry;
  return object;
}

}  // namespace zephrin::agent
