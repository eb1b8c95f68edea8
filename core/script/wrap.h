// A script turned into the bin source of a crate-set target. Statements go into a generated `main`
// that returns a result; leading and trailing items stay at file level; no script line moves:
// script line L is line L + 1 of `main_rs`, and line 1 is generated, but for the crate-level inner
// attributes it carries in front.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics/line_map.h"
#include "core/script/header.h"

namespace zephrin::core {

/// How a script is wrapped.
enum class ScriptMode : std::uint8_t {
  Statements = 0,  // a generated synchronous `main` holds the statements
  Program = 1,     // the script has its own top-level `fn main`
  Async = 2,       // a generated `#[tokio::main] async fn main` holds the statements
};

/// The generated bin source of a script and what the line map needs.
struct WrappedScript {
  ScriptHeader header;
  std::string main_rs;
  /// Line feeds in the script plus 1, saturating.
  std::uint32_t line_count = 1;
  ScriptMode mode = ScriptMode::Statements;
  /// Inner attributes moved to the front of line 1, in script order.
  std::vector<LeadingAttribute> leading_attributes;
  /// Texts inserted inside script lines, in the order they stand in `main_rs`.
  std::vector<InsertedText> inserted_texts;
  /// The file-level module declarations given a path into the script's folder, in script order.
  std::vector<ModuleFiles> module_files;

  bool operator==(const WrappedScript&) const = default;
};

/// Wraps `text`. With `script_folder`, file-level `mod name;` declarations get a `#[path]`
/// attribute pointing into that folder (the only file-system access: existence tests).
/// Fails with the header's error, or when the Rust grammar cannot be loaded (then at line 1).
std::expected<WrappedScript, HeaderError> wrap_script(std::string_view text,
                                                      const std::optional<std::filesystem::path>& script_folder);

}  // namespace zephrin::core
