#include "cli/script_file.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/fsutil/fsutil.h"
#include "core/hash/short_hash.h"
#include "core/platform/file.h"
#include "core/text/path_name.h"
#include "core/text/utf8.h"

namespace zephrin::cli {
namespace {

std::string display(const std::filesystem::path& path) { return core::decode_utf8_lossy(path.native()); }

core::ErrorChain reading_error(const std::filesystem::path& path, std::string cause) {
  return core::ErrorChain{"reading " + display(path), {std::move(cause)}};
}

std::optional<std::filesystem::path> resolve_canonical(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec || resolved.empty()) return std::nullopt;
  return resolved;
}

}  // namespace

std::expected<std::string, core::ErrorChain> read_script_file(const std::filesystem::path& path,
                                                              std::optional<core::async::CancellationToken> cancel) {
  core::platform::ReadLimits limits{.max_bytes = kMaxScriptBytes};
  if (cancel) limits.stop = [&] { return cancel->is_cancelled(); };
  auto text = core::platform::read_file(path, limits);
  if (!text) {
    const core::Error& error = text.error();
    // The same error as a command cancelled later on.
    if (error.os_code == ECANCELED) return std::unexpected(core::ErrorChain{"cancelled", {}});
    if (error.os_code == EFBIG) return std::unexpected(reading_error(path, "the script is " + error.message));
    return std::unexpected(reading_error(path, error.message));
  }
  if (!core::is_valid_utf8(*text)) return std::unexpected(reading_error(path, "stream did not contain valid UTF-8"));
  return std::move(*text);
}

std::string file_name_text(const std::filesystem::path& path) {
  // ".." and roots have no name of their own: the path is shown whole.
  const auto name = core::last_path_name(path.native());
  return name ? core::decode_utf8_lossy(*name) : display(path);
}

std::optional<std::filesystem::path> canonical_script_folder(const std::filesystem::path& path) {
  auto resolved = resolve_canonical(path);
  if (!resolved || !resolved->has_filename()) return std::nullopt;  // the root has no parent
  return resolved->parent_path();
}

std::string cli_script_name(const std::filesystem::path& path) {
  const auto resolved = resolve_canonical(path);
  // The path's own bytes: two names that differ only where they are not UTF-8 stay apart, where
  // their display forms would both read U+FFFD; a UTF-8 path hashes as its text.
  return "cli-" + core::short_hash((resolved ? *resolved : path).native());
}

}  // namespace zephrin::cli
