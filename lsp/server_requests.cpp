// The server's requests, each answered at once from what the handler holds.
#include <fmt/format.h>

#include "lsp/client_handler.h"

namespace zephrin::lsp {
namespace {

constexpr std::string_view kSection = "rust-analyzer";

/// One entry of a "workspace/configuration" answer: the settings object, the value a dotted path
/// below "rust-analyzer." reaches in it, or null.
Json configuration_entry(const Json& item, const Json& settings) {
  if (!item.is_object()) return nullptr;
  const auto section_it = item.find("section");
  if (section_it == item.end() || !section_it->is_string()) return nullptr;
  const std::string& section = section_it->get_ref<const std::string&>();
  if (section == kSection) return settings;
  // The dot is part of the test: "rust-analyzerX" is answered with null instead of being read as a
  // path.
  if (!section.starts_with(std::string(kSection) + ".")) return nullptr;
  const Json* current = &settings;
  std::string_view rest = std::string_view(section).substr(kSection.size() + 1);
  // Takes one key per pass. For "rust-analyzer.check.command", `rest` starts as "check.command":
  // the first pass steps into "check", the second finds no further dot and returns a copy of what
  // "command" holds.
  for (;;) {
    const auto dot = rest.find('.');
    const auto key = rest.substr(0, dot);
    // A path that goes on below a plain value ends here: "checkOnSave.enable" steps onto true,
    // which has no members, so the answer is null.
    if (!current->is_object()) return nullptr;
    const auto it = current->find(key);
    if (it == current->end()) return nullptr;
    current = &*it;
    if (dot == std::string_view::npos) return *current;
    rest.remove_prefix(dot + 1);
  }
}

}  // namespace

ServerAnswer ClientHandler::handle_server_request(const std::string& method, Json params) {
  if (method == "workspace/workspaceFolders") {
    Json folder = Json::object();
    folder["uri"] = root_uri;
    folder["name"] = root_name;
    return Json::array({std::move(folder)});
  }
  if (method == "workspace/semanticTokens/refresh" || method == "workspace/inlayHint/refresh" ||
      method == "workspace/diagnostic/refresh") {
    queue_refresh();
    return Json(nullptr);
  }
  Json settings;
  {
    // The settings are copied under the lock, so the lookups below work on one consistent snapshot
    // without holding the mutex.
    std::lock_guard lock(settings_mutex_);
    settings = settings_;
  }
  if (method == "workspace/configuration") {
    Json entries = Json::array();
    if (!params.is_object()) return entries;
    const auto items = params.find("items");
    if (items == params.end() || !items->is_array()) return entries;
    // One entry per item, in the same order, with null for an item that cannot be answered: the
    // server matches entries to items by position.
    for (const auto& item : *items) entries.push_back(configuration_entry(item, settings));
    return entries;
  }
  if (method == "window/workDoneProgress/create" || method == "client/registerCapability" ||
      method == "client/unregisterCapability" || method == "window/showMessageRequest" ||
      method == "window/showDocument" || method == "workspace/codeLens/refresh")
    return Json(nullptr);
  return std::unexpected(core::jsonrpc::Error{
      core::jsonrpc::kMethodNotFound, fmt::format("method not supported by Zephrin: {}", method), std::nullopt});
}

}  // namespace zephrin::lsp
