// What a failed cargo run tells beyond its messages: the summary of its error text, the signal that
// ended it, or the code it exited with and its last lines, so a failure never reads as no reason.
#pragma once

#include <vector>

#include "core/cargo/cargo.h"
#include "core/diagnostics/diagnostic.h"
#include "core/script/header.h"

namespace zephrin::core {

/// Whether cargo's error text is summarised: callers whose messages already located the failure
/// leave it out.
enum class Summary { Add, Skip };

/// Appends to `diagnostics` for the failed, not cancelled `outcome`: with `Summary::Add`, the
/// summary of its error text (pointing at the header line among `header_lines` that names the
/// package it blames; it says so when a part of cargo's text is left out); the signal that ended
/// cargo; and, when no diagnostic of level error is there yet, that cargo exited with its code, with
/// its last lines.
void explain_cargo_failure(std::vector<ScriptDiagnostic>& diagnostics, const CargoOutcome& outcome,
                           const std::vector<ScriptLine>& header_lines, Summary summary);

}  // namespace zephrin::core
