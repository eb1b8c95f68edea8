// The set-up steps a run and a check share, with the engine's values filled in: the wrap under the
// script's recorded folder, the crate set from the settings, and the bin source recorded as the
// script's in the bin map.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/asio.h"
#include "core/crate_sets/crate_sets.h"
#include "core/diagnostics/context.h"
#include "core/diagnostics/diagnostic.h"
#include "core/engine/engine.h"
#include "core/error.h"
#include "core/script/header.h"
#include "core/script/wrap.h"

namespace zephrin::core {

/// The wrap of a script under the folder recorded for its name, and that folder.
struct AnalysedScript {
  std::expected<WrappedScript, HeaderError> wrapped;
  std::optional<std::filesystem::path> folder;
};

AnalysedScript analyse_script(const Engine& engine, const std::optional<std::string>& name, std::string_view text);

/// An error diagnostic of the engine's own: `message`, no code, no span.
ScriptDiagnostic engine_diagnostic(std::string message);

/// A header error as the engine's diagnostic at the error's line.
ScriptDiagnostic header_error_diagnostic(const HeaderError& error);

/// The crate set of `header` under `settings`, with relative path dependencies resolved against
/// `script_folder` (the one `analyse_script` found; absent for pre-warming and agent scripts);
/// writes the dump helper crate the first time. Blocks the calling thread.
Result<CrateSet> prepare_crate_set(Engine& engine, const Settings& settings,
                                   const std::optional<std::filesystem::path>& script_folder,
                                   const ScriptHeader& header);

/// `prepare_crate_set` for the wrapped script `analysed`, on the blocking pool: file work stays off
/// the runtime's threads.
async::awaitable<Result<CrateSet>> prepare_script_set(Engine& engine, const Settings& settings,
                                                      const AnalysedScript& analysed);

/// `write_script_bin` on the blocking pool.
async::awaitable<Result<std::string>> write_script_bin_on_pool(Engine& engine, const std::string& script_name,
                                                               const CrateSet& set, std::string_view main_rs);

/// Writes `main_rs` as the script's bin source in `set` (only when it differs) and records the set
/// as the script's; a bin the script had in another set is deleted. Returns the bin name.
Result<std::string> write_script_bin(Engine& engine, const std::string& script_name, const CrateSet& set,
                                     std::string_view main_rs);

/// The mapping context of a build of `wrapped` as the bin `bin_name`, shown as `display_name`.
DiagnosticContext script_context(const WrappedScript& wrapped, std::string bin_name, std::string display_name);

/// Forgets the script's bin source (deleting it) and cancels the jobs running under the name and
/// under "{name}#check".
void release_script_name(Engine& engine, const std::string& script_name);

}  // namespace zephrin::core
