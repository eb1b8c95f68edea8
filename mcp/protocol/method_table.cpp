/*
 * Keeps methods in a map ordered by name; its transparent comparison lets find take a string_view
 * without building a string.
 */
#include "mcp/protocol/method_table.h"

namespace zephrin::mcp {

bool MethodTable::add(std::string name, MethodEntry entry) {
  auto it = entries_.find(name);
  if (it != entries_.end()) {
    // False leaves the table unchanged. A replacement brings its own replaceable flag, false
    // unless set, so it normally stays for good.
    if (!it->second.replaceable) return false;
    it->second = std::move(entry);
    return true;
  }
  entries_.emplace(std::move(name), std::move(entry));
  return true;
}

const MethodEntry* MethodTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> MethodTable::names(RequestStyle style) const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : entries_)
    if (entry.answered_in(style)) out.push_back(name);
  return out;
}

}  // namespace zephrin::mcp
