// Opening a script in the hub: its bin source written in its crate set off the async threads, then
// its document recorded and brought into step with the set's server under the hub lock.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "core/async/asio.h"
#include "core/engine/engine.h"
#include "core/script/wrap.h"
#include "lsp/errors.h"
#include "lsp/hub/hub.h"

namespace zephrin::lsp {

struct PreparedScript {
  ServerSpec spec;
  /// The script's bin source in the set's package.
  std::filesystem::path bin_path;
  core::WrappedScript wrapped;
};

/// Wraps the script, prepares its crate set and writes its bin source. Blocks; the error is a
/// header error's "line {}: {}", or the crate set's failure with its OS error and file.
core::Result<PreparedScript> prepare_lsp_workspace_blocking(core::Engine& engine, const std::string& script_name,
                                                            const std::string& text);

/// The header lines at the very top: the run 1, 2, 3 … at the start of the list.
std::uint32_t leading_header_lines(const std::vector<std::uint32_t>& header_lines);

/// Records the script's new text under its name (a new version when the text or the crate set
/// changed; a move closes it in the old server first) and synchronises it.
core::async::awaitable<std::expected<void, LspError>> lsp_hub_open_script(std::shared_ptr<LspHub> hub,
                                                                          std::string script_name, std::string text);

}  // namespace zephrin::lsp
