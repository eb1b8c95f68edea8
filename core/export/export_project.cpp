#include <string>

#include "core/crate_sets/toml_writer.h"
#include "core/dump/dump_crate.h"
#include "core/export/export.h"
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
  auto name = toml_basic_string(package);
  if (!name) return name;
  // The edition is pasted as a TOML string, so no settings value can add keys or sections.
  auto edition = toml_basic_string(settings.edition);
  if (!edition) return std::unexpected(edition.error().context("edition"));
  auto lines = render_dependency_lines(dependencies);
  if (!lines) return lines;
  std::string text;
  text += "[package]\n";
  text += "name = " + *name + "\n";
  text += "version = \"0.1.0\"\n";
  text += "edition = " + *edition + "\n";
  text += "\n";
  text += "[workspace]\n";
  text += "\n";
  text += "[dependencies]\n";
  text += *lines;
  text += "\n";
  text += "[lints.rust]\n";
  text += "unused = \"allow\"\n";
  text += "redundant_semicolons = \"allow\"\n";
  return text;
}

/// The caller's name as it can stand in a line comment: a line break in it would end the comment,
/// put the rest of the name into the code and move every line of the map.
std::string comment_safe(std::string_view name) {
  std::string text = decode_utf8_lossy(name);
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return text;
}

}  // namespace

std::expected<ExportedProject, std::string> export_script_project(Engine& engine, std::string_view name,
                                                                  std::string_view script,
                                                                  const std::filesystem::path& destination) {
  auto wrapped = wrap_script(script, std::nullopt);
  if (!wrapped) return std::unexpected(wrapped.error().text());
  const std::string package = crate_name_from(name);
  const Settings settings = engine.settings_snapshot();
  // Rendered before anything is written, so a value TOML cannot hold leaves the folder untouched.
  auto manifest = export_manifest(package, settings, export_dependencies(wrapped->header));
  if (!manifest) return std::unexpected(manifest.error().text());

  auto dump_folder = write_dump_crate(engine.home());
  if (!dump_folder) return std::unexpected(dump_folder.error().text());
  // Below the destination only real folders are written into: a planted link cannot send the
  // export out of it.
  auto dump_copy = platform::create_folders_below(destination, std::string(kDumpCrate));
  Result<void> copied = dump_copy ? copy_folder_tree(*dump_folder, *dump_copy) : std::unexpected(dump_copy.error());
  if (!copied) {
    return std::unexpected("copying zephrin-dump: " + copied.error().text());
  }
  if (auto written = write_file_atomic(destination / "Cargo.toml", *manifest); !written) {
    return std::unexpected(written.error().text());
  }
  const std::string main_rs = "// Exported from Zephrin (" + comment_safe(name) + "). Script line N is line N + " +
                              std::to_string(kLineOffset) + " of this file.\n" + wrapped->main_rs;
  auto src = platform::create_folders_below(destination, "src");
  if (!src) return std::unexpected(src.error().text());
  if (auto written = write_file_atomic(*src / "main.rs", main_rs); !written) {
    return std::unexpected(written.error().text());
  }
  // Only a convenience for version control; the package builds without it.
  (void)write_file_atomic(destination / ".gitignore", "/target\n");
  return ExportedProject{destination};
}

}  // namespace zephrin::core
