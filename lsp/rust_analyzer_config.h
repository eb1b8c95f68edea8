// The rust-analyzer settings object: the same object goes into the initialize request and answers the
// server's configuration pulls. Only the check command and the target folder vary.
#pragma once

#include <filesystem>

#include "core/json/json.h"

namespace zephrin::lsp {

using core::json::Json;

/// Checks on save with clippy (when `clippy`) or cargo check, builds into `target_dir`, watches files
/// itself, no code lenses or hover actions, type and parameter inlay hints only. A new object on
/// every call.
Json build_rust_analyzer_config(const std::filesystem::path& target_dir, bool clippy);

}  // namespace zephrin::lsp
