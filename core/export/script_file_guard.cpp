/*
 * Reads the script's identity once, through links, at construction; each query then looks up its
 * path afresh and compares identities, so how either path is spelt never matters.
 */
#include "core/export/script_file_guard.h"

namespace zephrin::core {

ScriptFileGuard::ScriptFileGuard(const std::optional<std::filesystem::path>& script_file) {
  if (!script_file) return;
  if (auto status = platform::file_status(*script_file)) script_ = status->identity;
}

bool ScriptFileGuard::is_script(const std::filesystem::path& path, platform::Links links) const {
  if (!script_) return false;
  auto status = links == platform::Links::Follow ? platform::file_status(path) : platform::link_status(path);
  return status && status->identity == *script_;
}

}  // namespace zephrin::core
