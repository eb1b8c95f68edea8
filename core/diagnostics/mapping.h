// One rustc diagnostic (a JSON value of cargo's "compiler-message") converted to the script's lines.
#pragma once

#include "core/diagnostics/context.h"
#include "core/diagnostics/diagnostic.h"
#include "core/json/json.h"

namespace zephrin::core {

/// Converts rustc's diagnostic `value` and its children with source `Rustc`. Spans in the context's
/// bin source get script lines (clamped, and marked generated, in the wrapper's lines); spans in
/// other files keep rustc's file name and lines. Members of the wrong type read as missing; a value
/// that is not an object reads as one without members. Never fails.
ScriptDiagnostic convert_rustc_diagnostic(const json::Json& value, const DiagnosticContext& context);

/// The member `key` of a compiler message's object, or null when `value` is no object or lacks it.
const json::Json* message_member(const json::Json& value, const char* key);

}  // namespace zephrin::core
