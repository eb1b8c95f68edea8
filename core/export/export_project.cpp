#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "core/crate_sets/manifest.h"
#include "core/dump/dump_crate.h"
#include "core/export/export.h"
#include "core/export/script_file_guard.h"
#include "core/fsutil/fsutil.h"
#include "core/script/wrap.h"
#include "core/text/utf8.h"

#include "core/platform/file.h"

namespace zephrin::core {
namespace {

constexpr std::string_view kDumpCrate = "zephrin-dump";
/// Script line N is line N + kLineOffset of the exported main.rs: the wrapper's line and the comment.
constexpr int kLineOffset = 2;

toml::table export_dependencies(const ScriptHeader& header) {
  // The script's entries go in first, so one named like a built-in replaces it.
  toml::table dependencies = header.dependencies;
  dependencies.insert(kDumpCrate, toml::table{{"path", std::string(kDumpCrate)}});
  dependencies.insert("serde", toml::table{{"version", "1"}, {"features", toml::array{"derive"}}});
  return dependencies;
}

Result<std::string> export_manifest(const std::string& package, const Settings& settings,
                                    const toml::table& dependencies) {
  static constexpr std::string_view kAllowed[] = {"unused", "redundant_semicolons"};
  return render_manifest(CargoManifest{.package = package,
                                       .version = "0.1.0",
                                       .edition = settings.edition,
                                       .dependencies = &dependencies,
                                       .allowed_lints = kAllowed});
}

/// Whether `text` starts with one of the characters that change the direction of text (U+202A to
/// U+202E, U+2066 to U+2069), which rustc refuses in a comment.
bool starts_with_bidi_control(std::string_view text) {
  if (text.size() < 3 || text[0] != '\xe2') return false;
  const auto second = static_cast<unsigned char>(text[1]), third = static_cast<unsigned char>(text[2]);
  return (second == 0x80 && third >= 0xaa && third <= 0xae) || (second == 0x81 && third >= 0xa6 && third <= 0xa9);
}

/// The caller's name as it can stand in a line comment: a line break in it would end the comment,
/// put the rest of the name into the code and move every line of the map; a direction control
/// would keep the package from building.
std::string comment_safe(std::string_view name) {
  const std::string decoded = decode_utf8_lossy(name);
  std::string text;
  text.reserve(decoded.size());
  for (std::string_view rest = decoded; !rest.empty();) {
    if (starts_with_bidi_control(rest)) {
      text += ' ';
      rest.remove_prefix(3);
      continue;
    }
    const auto u = static_cast<unsigned char>(rest.front());
    text += u < 0x20 || u == 0x7f ? ' ' : rest.front();
    rest.remove_prefix(1);
  }
  return text;
}

/// Whether an entry of the export may be written at `destination`/`relative`: its folders below
/// `destination` are missing or real folders, and the file is missing, a regular file or a link to
/// one (the link itself is replaced). What the system cannot look at passes here; the write says why.
Result<void> check_export_entry(const std::filesystem::path& destination, const std::filesystem::path& relative) {
  namespace fs = std::filesystem;
  fs::path current = destination;
  for (const fs::path& folder : relative.parent_path()) {
    current /= folder;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(current, ec);
    if (ec || !fs::exists(status)) return {};
    if (!fs::is_directory(status)) return std::unexpected(os_error(ENOTDIR).context(current.string()));
  }
  auto replaceable = platform::require_replaceable_file(current / relative.filename());
  if (!replaceable && (replaceable.error().os_code == 0 || replaceable.error().os_code == EISDIR))
    return std::unexpected(replaceable.error().context(replaceable.error().path));
  return {};
}

/// Every file the export writes, relative to its folder.
std::vector<std::filesystem::path> export_files() {
  std::vector<std::filesystem::path> files{"Cargo.toml", "src/main.rs", ".gitignore"};
  for (const DumpCrateFile& file : dump_crate_files())
    files.push_back(std::filesystem::path(kDumpCrate) / file.relative_path);
  return files;
}

/// The folder itself and every entry the export writes, checked before the first write, so a
/// refused export writes nothing.
Result<void> check_export_destination(const std::filesystem::path& destination, const ScriptFileGuard& script) {
  namespace fs = std::filesystem;
  if (script.is_script(destination, platform::Links::Follow))
    return fail(destination.string() + ": the script itself, not a folder to export into");
  // Else only the first write into it would fail, naming the file it writes.
  std::error_code ec;
  const fs::file_status status = fs::status(destination, ec);
  if (ec.value() == ENOTDIR || (!ec && fs::exists(status) && !fs::is_directory(status)))
    return std::unexpected(os_error(ENOTDIR).context(destination.string()));
  // Each file is replaced by a rename: a link there is replaced, not what it leads to.
  for (const fs::path& file : export_files()) {
    if (script.is_script(destination / file, platform::Links::Refuse))
      return fail((destination / file).string() + ": the script itself, which the export would replace");
  }
  for (std::string_view own : {"Cargo.toml", "src/main.rs"}) {
    if (auto ok = check_export_entry(destination, own); !ok) return ok;
  }
  for (const DumpCrateFile& file : dump_crate_files()) {
    if (auto ok = check_export_entry(destination, std::filesystem::path(kDumpCrate) / file.relative_path); !ok)
      return std::unexpected(ok.error().context("copying zephrin-dump"));
  }
  return {};
}

}  // namespace

Result<ExportedProject> export_script_project(const std::filesystem::path& home, const Settings& settings,
                                              std::string_view name, std::string_view script,
                                              const std::filesystem::path& destination,
                                              const std::optional<std::filesystem::path>& script_file) {
  auto wrapped = wrap_script(script, std::nullopt);
  if (!wrapped) return fail(wrapped.error().text());
  const std::string package = crate_name_from(name);
  // Rendered before anything is written, so a value TOML cannot hold leaves the folder untouched.
  auto manifest = export_manifest(package, settings, export_dependencies(wrapped->header));
  if (!manifest) return std::unexpected(manifest.error());
  if (auto ok = check_export_destination(destination, ScriptFileGuard(script_file)); !ok)
    return std::unexpected(ok.error());

  auto dump_folder = write_dump_crate(home);
  if (!dump_folder) return std::unexpected(dump_folder.error());
  // Below the destination only real folders are written into: a planted link cannot send the
  // export out of it.
  auto dump_copy = platform::create_folders_below(destination, std::string(kDumpCrate));
  Result<void> copied = dump_copy ? copy_folder_tree(*dump_folder, *dump_copy) : std::unexpected(dump_copy.error());
  if (!copied) {
    return std::unexpected(copied.error().context("copying zephrin-dump"));
  }
  if (auto written = write_file_atomic(destination / "Cargo.toml", *manifest); !written) {
    return std::unexpected(written.error());
  }
  const std::string main_rs = "// Exported from Zephrin (" + comment_safe(name) + "). Script line N is line N + " +
                              std::to_string(kLineOffset) + " of this file.\n" + wrapped->main_rs;
  auto src = platform::create_folders_below(destination, "src");
  if (!src) return std::unexpected(src.error());
  if (auto written = write_file_atomic(*src / "main.rs", main_rs); !written) {
    return std::unexpected(written.error());
  }
  // Only a convenience for version control; the package builds without it. Whatever is there that
  // is not a file (a pipe, a device) is left as it is.
  if (platform::require_replaceable_file(destination / ".gitignore"))
    (void)write_file_atomic(destination / ".gitignore", "/target\n");
  return ExportedProject{destination};
}

}  // namespace zephrin::core
