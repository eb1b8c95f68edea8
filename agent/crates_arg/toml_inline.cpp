#include "agent/crates_arg/toml_inline.h"

#include "core/crate_sets/toml_writer.h"

namespace zephrin::agent {

bool is_bare_key(std::string_view key) { return core::is_bare_toml_key(key); }

// The header-line layout writes every key and value that toml++ holds (bytes that are not UTF-8 as
// U+FFFD); only a node of no type has no text.
std::string render_toml_key(std::string_view key) {
  return core::toml_key(key, core::TomlLayout::HeaderLine).value_or("");
}

std::string render_toml_inline(const toml::node& value) {
  return core::toml_inline_value(value, core::TomlLayout::HeaderLine).value_or("");
}

}  // namespace zephrin::agent
