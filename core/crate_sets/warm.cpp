#include "core/crate_sets/warm.h"

#include <optional>
#include <string>

#include "core/fsutil/fsutil.h"
#include "core/hash/short_hash.h"

namespace zephrin::core {
std::filesystem::path warm_marker_path(const std::filesystem::path& set_folder, std::string_view profile) {
  return set_folder / (".warm-" + std::string(profile));
}

bool is_crate_set_warm(const std::filesystem::path& set_folder, std::string_view profile) {
  const std::string manifest = read_file_bytes(set_folder / "Cargo.toml", kMaxSetManifestBytes).value_or("");
  // A marker holds one 16-digit short hash: anything longer cannot match it.
  const auto marker = read_file_bytes(warm_marker_path(set_folder, profile), 16);
  return marker && *marker == short_hash(manifest);
}

}  // namespace zephrin::core
