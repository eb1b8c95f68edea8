#include "core/crate_sets/manifest.h"

#include "core/toml/toml_writer.h"

namespace zephrin::core {

Result<std::string> render_dependency_lines(const toml::table& dependencies) {
  std::string out;
  for (const auto& [key, value] : dependencies) {
    auto k = toml_key(key.str(), TomlLayout::Manifest);
    auto v = k ? toml_inline_value(value, TomlLayout::Manifest) : k;
    if (!v) {
      auto shown = toml_basic_string(key.str());
      return std::unexpected(v.error().context("dependency " + (shown ? *shown : std::string("(not UTF-8)"))));
    }
    out += *k + " = " + *v + "\n";
  }
  return out;
}

Result<std::string> render_manifest(const CargoManifest& manifest) {
  auto package = toml_basic_string(manifest.package);
  if (!package) return package;
  // The edition is pasted as a TOML string, so no settings value can add keys or sections.
  auto edition = toml_basic_string(manifest.edition);
  if (!edition) return std::unexpected(edition.error().context("edition"));
  auto dependencies = manifest.dependencies ? render_dependency_lines(*manifest.dependencies) : std::string();
  if (!dependencies) return dependencies;

  std::string text(manifest.preamble);
  text += "[package]\n";
  text += "name = " + *package + "\n";
  text += "version = \"" + std::string(manifest.version) + "\"\n";
  text += "edition = " + *edition + "\n";
  if (manifest.unpublished) text += "publish = false\n";
  text += "\n";
  text += "[workspace]\n";
  text += "\n";
  text += "[dependencies]\n";
  text += *dependencies;
  text += "\n";
  text += "[lints.rust]\n";
  text += manifest.lints_comment;
  for (std::string_view lint : manifest.allowed_lints) text += std::string(lint) + " = \"allow\"\n";
  if (!manifest.tail.empty()) {
    text += "\n";
    text += manifest.tail;
  }
  return text;
}

}  // namespace zephrin::core
