// A script's panic and the locations in its standard error, mapped back to the script's own lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zephrin::core {

/// The first panic of the script's own code.
struct ScriptPanic {
  /// Script line.
  std::uint32_t line = 0;
  /// As the panic message gives it.
  std::uint32_t col = 0;
  /// The first line of the panic message without trailing white space; may be empty.
  std::string message;

  bool operator==(const ScriptPanic&) const = default;
};

/// What `find_script_panic` gives back.
struct PanicMapping {
  /// The input with the script's bin-source locations rewritten (equal to it when none were).
  std::string text;
  std::optional<ScriptPanic> panic;
};

/// Rewrites every location of the bin source `bin_name` in `text` to "{display_name}:{line}[:{col}]"
/// in script lines ("(generated code)" for the wrapper's lines), then finds the first panic in the
/// rewritten text, kept only when it is located in the script. A location behind `crate_folder`
/// (the crate set's folder, as backtraces name it) loses that folder whole, whatever it holds.
/// Never fails.
PanicMapping find_script_panic(std::string_view text, std::string_view bin_name, std::uint32_t script_lines,
                               std::string_view display_name, std::string_view crate_folder = {});

}  // namespace zephrin::core
