// A compiler or engine diagnostic expressed in the lines of the user's script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephrin::core {

/// How serious a diagnostic is; declared from most to least serious.
enum class Severity : std::uint8_t { Error, Warning, Note, Help };

/// The variant name: "Error", "Warning", "Note" or "Help".
std::string_view debug_text(Severity level);

/// Who produced a diagnostic. `Engine` marks one the engine made itself (pipeline errors, the
/// cargo error summary), not the `Engine` object.
enum class DiagnosticSource : std::uint8_t { Rustc, RustAnalyzer, Engine };

/// One source range of a diagnostic.
struct DiagnosticSpan {
  /// Absent for a span in the script's own bin source; otherwise the file name as rustc gave it.
  std::optional<std::string> file;
  /// 1-based. Lines are script lines for a span in the script, the file's own lines otherwise;
  /// columns are rustc's, but on a script line into which the wrapper inserted text, the script's.
  std::uint32_t line_start = 0;
  std::uint32_t col_start = 0;
  std::uint32_t line_end = 0;
  std::uint32_t col_end = 0;
  bool primary = false;
  std::optional<std::string> label;
  std::optional<std::string> replacement;
  /// rustc's spelling, e.g. "MachineApplicable".
  std::optional<std::string> applicability;
  /// The span starts or ends in code the wrapper generated.
  bool generated = false;

  bool operator==(const DiagnosticSpan&) const = default;
};

/// A diagnostic mapped back to the script. Owns everything it holds; copies are deep.
struct ScriptDiagnostic {
  DiagnosticSource source = DiagnosticSource::Rustc;
  Severity level = Severity::Error;
  /// The error code, such as "E0425".
  std::optional<std::string> code;
  std::string message;
  /// In rustc's order.
  std::vector<DiagnosticSpan> spans;
  /// rustc's child notes and helps.
  std::vector<ScriptDiagnostic> children;
  /// rustc's rendered text, colours kept, locations and gutter numbers rewritten for the script.
  std::optional<std::string> rendered;
  /// At least one span and every span generated.
  bool generated = false;

  bool operator==(const ScriptDiagnostic&) const = default;
};

}  // namespace zephrin::core
