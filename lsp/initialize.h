// The initialize request's params and what the client reads from the server's answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json/json.h"
#include "lsp/capabilities.h"

namespace zephrin::lsp {

using core::json::Json;

/// The workspace folder's name: the root's last component (U+FFFD for what is not UTF-8), or "set"
/// when it has none.
std::string workspace_folder_name(const std::filesystem::path& root);

/// processId, clientInfo, locale, rootUri, workspaceFolders, capabilities, initializationOptions and
/// trace, in that order.
Json build_initialize_params(std::int64_t process_id, const std::string& root_uri, const std::string& root_name,
                             Json initialization_options);

/// What the answer settles. Missing or ill-typed members are no failure.
struct InitializeAnswer {
  /// False only when the server took "utf-8" positions.
  bool utf16 = true;
  SemanticTokenLegend legend;
  std::optional<std::string> server_name;
  std::optional<std::string> server_version;
};

/// Reads the answer; logs one WARN when the server keeps UTF-16 positions.
InitializeAnswer read_initialize_answer(const Json& answer);

}  // namespace zephrin::lsp
