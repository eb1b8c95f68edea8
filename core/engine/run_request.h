// What a caller hands the engine to run a script.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zephrin::core {

/// One run of a script, built by the caller and read only by the engine.
struct RunRequest {
  /// Job and script name: the key of the job registry, the bin map and the script-folder map, and
  /// the source of the bin target name and the history folder.
  std::string name;
  /// The name shown in diagnostics and panics ("script.rs" for agent runs).
  std::string file_name;
  std::string code;
  /// Arguments for the script's program.
  std::vector<std::string> args;
  /// Variables added to the program's environment, in order.
  std::vector<std::pair<std::string, std::string>> env;
  /// The program's working folder; absent lets the runner choose.
  std::optional<std::filesystem::path> working_dir;
  /// Text fed to the program's standard input. Not called `stdin`: that is a macro of <cstdio>,
  /// which some C libraries define as an expression.
  std::optional<std::string> stdin_text;
  /// Time limit of the program's run; absent means none. Callers converting from larger units
  /// saturate rather than overflow.
  std::optional<std::chrono::milliseconds> timeout;
  /// Build with the test harness and parse its result lines.
  bool test = false;
  bool release = false;
  /// Keep the program's output in the report.
  bool capture = false;
  /// Leave a history copy of the script.
  bool history = false;
};

}  // namespace zephrin::core
