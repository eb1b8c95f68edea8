// The script file an export or a build is made from, kept from being written over by them.
#pragma once

#include <filesystem>
#include <optional>

#include "core/platform/file.h"
#include "core/platform/file_status.h"

namespace zephrin::core {

/// Knows the script file by the file it is, not by its name, so that a name reaching it through a
/// link, as a hard link of it or spelt another way is still the script.
class ScriptFileGuard {
 public:
  /// Guards nothing without a file, or when the file can no longer be looked at (it is then not
  /// there to be lost).
  explicit ScriptFileGuard(const std::optional<std::filesystem::path>& script_file);

  /// Whether `path` is the script: the file it leads to with `Links::Follow`, the name itself with
  /// `Links::Refuse` (for a writer that replaces a link rather than writing through it). A path that
  /// is not there, or cannot be looked at, is not the script.
  [[nodiscard]] bool is_script(const std::filesystem::path& path, platform::Links links) const;

 private:
  std::optional<platform::FileIdentity> script_;
};

}  // namespace zephrin::core
