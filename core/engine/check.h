// Compiling a script without running it: cargo check (or clippy) of its bin target, with the
// diagnostics mapped to the script's lines. Never fails as a call.
#pragma once

#include <string>
#include <vector>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/diagnostics/diagnostic.h"
#include "core/engine/engine.h"

namespace zephrin::core {

struct CheckReport {
  std::vector<ScriptDiagnostic> diagnostics;
  /// The whole check, in milliseconds.
  double elapsed_ms = 0;
  bool ok = false;
  bool cancelled = false;
};

/// Whether a check lints with clippy rather than running cargo check.
enum class Clippy { Yes, No };

/// Checks `code` as the script `name` under the job "{name}#check" (a child of `cancel`); every
/// problem on the way becomes a diagnostic of the report.
async::awaitable<CheckReport> run_check(Engine& engine, std::string name, std::string display_name, std::string code,
                                        async::CancellationToken cancel, Clippy clippy);

}  // namespace zephrin::core
