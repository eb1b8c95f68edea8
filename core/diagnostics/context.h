// What mapping compiler output and a script's standard error back to the script needs to know.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/diagnostics/line_map.h"

namespace zephrin::core {

/// The build a message or a text came from, as the line map sees it.
struct DiagnosticContext {
  /// The script's bin target in its crate set: "s_" followed by the safe name.
  std::string bin_name;
  /// The name the script is shown under (the run request's file name).
  std::string display_name;
  /// Lines of the wrapped script; line L of the script is line L + 1 of the bin source.
  std::uint32_t script_lines = 0;
  /// The script's inner attributes that stand on the bin source's line 1.
  std::vector<LeadingAttribute> leading_attributes = {};
  /// The texts inserted inside script lines, in the order they stand in the bin source.
  std::vector<InsertedText> inserted_texts = {};
  /// The module declarations whose files are looked for in the script's folder.
  std::vector<ModuleFiles> module_files = {};
  /// The crate set's folder, as the built program names it in backtraces; empty when unknown.
  std::string crate_folder = {};
};

}  // namespace zephrin::core
