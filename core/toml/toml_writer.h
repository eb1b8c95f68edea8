// Writing TOML text ourselves, so that generated text keeps a fixed order and layout and every
// pasted value stays a value: keys, texts, and tables and arrays inline, in one of two layouts.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/toml/toml.h"

namespace zephrin::core {

/// The two layouts of the writer: a generated manifest's and a script's `//!` header line's.
enum class TomlLayout {
  /// Generated manifests: every text a basic string with escapes, a table's entries in key order,
  /// an empty table "{}"; a text that is not UTF-8 fails the write.
  Manifest,
  /// A header line that the user reads: texts in the plainest quoting that holds them on one line,
  /// a table's "version" first, an empty table "{  }"; bytes that are not UTF-8 written as U+FFFD.
  HeaderLine,
};

/// `text` as a TOML basic string: quoted, with quotes, backslashes and control characters escaped.
/// Fails when `text` is not valid UTF-8, which TOML cannot hold.
Result<std::string> toml_basic_string(std::string_view text);

/// Whether `key` may stand bare: not empty and made only of ASCII letters, digits, "-" and "_".
bool is_bare_toml_key(std::string_view key);

/// A key as written before " = ": bare when it is not empty and made only of ASCII letters, digits,
/// hyphens and underscores, otherwise a quoted string.
Result<std::string> toml_key(std::string_view key, TomlLayout layout);

/// A value in inline notation: a table as `{ k = v, ... }`, an array as `[a, b]`, a text quoted.
Result<std::string> toml_inline_value(const toml::node& value, TomlLayout layout);

}  // namespace zephrin::core
