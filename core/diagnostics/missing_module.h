// rustc's error for a module file that a path attribute names and that is not there, told as the
// error of a `mod` item without its file, naming where the script's folder would hold it.
#pragma once

#include "core/diagnostics/context.h"
#include "core/diagnostics/diagnostic.h"

namespace zephrin::core {

/// When `diagnostic` (already mapped to the script) is rustc's "couldn't read `{file}`: … (os
/// error 2)" for the file that the path attribute of one of the context's module declarations
/// names, at that declaration's line: it becomes E0583 "file not found for module `{name}`", with
/// a help that names both files the module can have, in its message, children and rendered text.
/// Any other diagnostic is left as it is.
void name_missing_module_file(ScriptDiagnostic& diagnostic, const DiagnosticContext& context);

}  // namespace zephrin::core
