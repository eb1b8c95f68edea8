// The one writer of the Cargo.toml files we generate (crate sets and exported packages): a package
// that is its own workspace root, its dependencies, the lints scratch code always trips set to
// allow, and what follows verbatim. Every pasted value stays a value.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/toml/toml.h"

namespace zephrin::core {

struct CargoManifest {
  /// Comment lines before [package], each with its "# " and line feed; may be empty.
  std::string_view preamble{};
  std::string_view package;
  std::string_view version;
  std::string_view edition;
  /// Writes "publish = false".
  bool unpublished = false;
  const toml::table* dependencies = nullptr;
  /// Comment lines at the head of [lints.rust], as `preamble`.
  std::string_view lints_comment{};
  /// The rustc lints set to "allow".
  std::span<const std::string_view> allowed_lints;
  /// Sections after the lints, verbatim (a blank line first when not empty).
  std::string_view tail{};
};

/// The body of a `[dependencies]` section in the manifest layout: one line "{key} = {inline value}"
/// per entry, in table order, each ending with a line feed. Fails, naming the entry, when a value
/// cannot be written.
Result<std::string> render_dependency_lines(const toml::table& dependencies);

/// The manifest's text. Fails, naming the value, when the package name, the edition or a
/// dependency cannot be written as TOML.
Result<std::string> render_manifest(const CargoManifest& manifest);

}  // namespace zephrin::core
