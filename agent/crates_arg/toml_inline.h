// One TOML value written on one line, for an entry line of a script's `//!` header: the core's TOML
// writer in its header-line layout.
#pragma once

#include <string>
#include <string_view>

#include "core/toml.h"

namespace zephrin::agent {

/// `value` as TOML text on one line: strings in the plainest quoting that holds them (control
/// characters and line feeds escaped, so the header line never breaks), tables inline with
/// "version" first, arrays with ", " between elements.
std::string render_toml_inline(const toml::node& value);

/// Whether `key` is not empty and made only of ASCII letters, digits, "-" and "_": a bare TOML key,
/// and the characters of a crate name.
bool is_bare_key(std::string_view key);

/// A key as TOML writes it: bare when it is made of ASCII letters, digits, "-" and "_", else a
/// quoted string.
std::string render_toml_key(std::string_view key);

}  // namespace zephrin::agent
