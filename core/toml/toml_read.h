// The one TOML reader of script headers and of the crates an agent asks for: TOML 1.1.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/toml/toml.h"

namespace zephrin::core {

/// A TOML text that does not read: the reader's message and, when it knows it, where the fault is
/// (line, and column in code points).
struct TomlFault {
  std::string message;
  std::optional<toml::source_position> where;
};

/// `text` read as a TOML 1.1 document. toml++'s unreleased features go beyond 1.1 (hexadecimal
/// floats, "+" and letters outside ASCII in bare keys); those are refused as 1.1 refuses them.
std::expected<toml::table, TomlFault> read_toml(std::string_view text);

}  // namespace zephrin::core
