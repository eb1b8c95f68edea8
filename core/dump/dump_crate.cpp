#include "core/dump/dump_crate.h"

#include <string>
#include <vector>

#include "core/dump/embedded_file.h"
#include "core/fsutil/fsutil.h"
#include "core/platform/file.h"

namespace zephrin::core {

std::span<const DumpCrateFile> dump_crate_files() {
  static const std::vector<DumpCrateFile> files = [] {
    std::vector<DumpCrateFile> out;
    out.reserve(dump_crate_embedded_count);
    for (std::size_t i = 0; i < dump_crate_embedded_count; ++i) {
      const EmbeddedFile& f = dump_crate_embedded[i];
      out.push_back({f.path, {reinterpret_cast<const char*>(f.data), f.size}});
    }
    return out;
  }();
  return files;
}

Result<std::filesystem::path> write_dump_crate(const std::filesystem::path& home) {
  const auto files = dump_crate_files();
  // The short hash of the manifest, then each source file's relative name and text, taken by the
  // build: hashing the crate on every run cost more than all the rest of a run's own work.
  const std::string name = dump_crate_embedded_content_hash;
  // Only real folders are written into below the home, as for the crate sets.
  auto sources = platform::create_folders_below(home, std::filesystem::path("dump") / name / "src");
  if (!sources) return std::unexpected(sources.error().context(sources.error().path));
  const std::filesystem::path folder = home / "dump" / name;
  for (const DumpCrateFile& file : files) {
    auto written = write_if_changed(folder / std::filesystem::path(file.relative_path), file.text);
    if (!written) return std::unexpected(written.error());
  }
  return folder;
}

}  // namespace zephrin::core
