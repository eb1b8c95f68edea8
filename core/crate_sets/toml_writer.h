// Writing TOML text ourselves, so that generated manifests keep a fixed order and layout and every
// pasted value stays a value: texts are basic strings with escapes, tables and arrays are inline.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/toml.h"

namespace zephrin::core {

/// `text` as a TOML basic string: quoted, with quotes, backslashes and control characters escaped.
/// Fails when `text` is not valid UTF-8, which TOML cannot hold.
Result<std::string> toml_basic_string(std::string_view text);

/// Whether `key` may stand bare: not empty and made only of ASCII letters, digits, "-" and "_".
bool is_bare_toml_key(std::string_view key);

/// A key as written before " = ": bare when it is not empty and made only of ASCII letters, digits,
/// hyphens and underscores, otherwise a basic string.
Result<std::string> toml_key(std::string_view key);

/// A value in inline notation: a table as `{ k = v, ... }`, an array as `[a, b]`, a text quoted.
Result<std::string> toml_inline_value(const toml::node& value);

/// The body of a `[dependencies]` section: one line "{key} = {inline value}" per entry, in table
/// order, each ending with a line feed. Fails, naming the entry, when a value cannot be written.
Result<std::string> render_dependency_lines(const toml::table& dependencies);

}  // namespace zephrin::core
