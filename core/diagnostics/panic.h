// A script's panic and the locations in its standard error, mapped back to the script's own lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zephrin::core {

/// The most of a panic message's first line that a panic keeps.
inline constexpr std::size_t kMaxPanicMessageBytes = std::size_t{16} << 10;

/// The first panic of the script's own code.
struct ScriptPanic {
  /// Script line.
  std::uint32_t line = 0;
  /// As the panic message gives it.
  std::uint32_t col = 0;
  /// The first line of the panic message without trailing white space; may be empty. A longer one
  /// than `kMaxPanicMessageBytes` is cut there between characters and ends in "...".
  std::string message;

  bool operator==(const ScriptPanic&) const = default;
};

/// Whether `line`, its line feed included, is the line that a panic's message follows ("thread
/// 'main' panicked at src/main.rs:2:5:"). A program writes the message apart from it, so a reader of
/// output in pieces holds such a line back until the message's line has come.
bool is_panic_header(std::string_view line);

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
