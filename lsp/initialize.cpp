/*
 * Builds the parameters of the initialize request and reads the server's answer to it. Reading is
 * lenient: member returns null for whatever is absent or not an object, so lookups can be nested
 * without checks between them. An answer that lacks parts therefore still gives a usable
 * InitializeAnswer, with UTF-16 positions and no server name or version.
 */
#include "lsp/initialize.h"

#include "core/logging/log.h"
#include "core/text/utf8.h"
#include "core/version.h"
#include "lsp/lsp_log_targets.h"

namespace zephrin::lsp {
namespace {

/// The member `name` of `value` when `value` is an object that has it.
const Json* member(const Json* value, std::string_view name) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto it = value->find(name);
  return it == value->end() ? nullptr : &*it;
}

std::optional<std::string> string_of(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

std::string workspace_folder_name(const std::filesystem::path& root) {
  auto path = root;
  // A trailing separator leaves the last component empty: "/sets/abc/" has the parent "/sets/abc"
  // and gives "abc". The root "/" is its own parent, so it stays as it is and ends up as "set".
  if (!path.has_filename() && path.has_parent_path() && path.parent_path() != path) path = path.parent_path();
  const auto name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return "set";
  // A folder name may hold bytes that are not UTF-8, while the name is sent as JSON text.
  return core::decode_utf8_lossy(name);
}

Json build_initialize_params(std::int64_t process_id, const std::string& root_uri, const std::string& root_name,
                             Json initialization_options) {
  Json params = Json::object();
  params["processId"] = process_id;
  params["clientInfo"]["name"] = "Zephrin";
  params["clientInfo"]["version"] = core::kVersion;
  params["locale"] = "en";
  // The same folder is given both as rootUri and as the only workspace folder, for servers that
  // read either.
  params["rootUri"] = root_uri;
  Json folder = Json::object();
  folder["uri"] = root_uri;
  folder["name"] = root_name;
  params["workspaceFolders"] = Json::array({std::move(folder)});
  params["capabilities"] = client_capabilities();
  params["initializationOptions"] = std::move(initialization_options);
  params["trace"] = "off";
  return params;
}

InitializeAnswer read_initialize_answer(const Json& answer) {
  InitializeAnswer read;
  const Json* capabilities = member(&answer, "capabilities");
  const Json* encoding = member(capabilities, "positionEncoding");
  // UTF-16 is the protocol's default, so only the exact string "utf-8" turns it off. A missing
  // member, another encoding or a value that is not a string leaves it on.
  read.utf16 = !(encoding != nullptr && encoding->is_string() && *encoding == "utf-8");
  if (read.utf16)
    core::log::warn(kClientLogTarget, "rust-analyzer did not accept utf-8 positions; converting UTF-16 columns");
  const Json* legend = member(member(capabilities, "semanticTokensProvider"), "legend");
  read.legend.token_types = collect_legend_names(member(legend, "tokenTypes"));
  read.legend.token_modifiers = collect_legend_names(member(legend, "tokenModifiers"));
  const Json* info = member(&answer, "serverInfo");
  read.server_name = string_of(member(info, "name"));
  read.server_version = string_of(member(info, "version"));
  return read;
}

}  // namespace zephrin::lsp
