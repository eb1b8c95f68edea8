// Crate sets: one shared Cargo package under <home>/work per combination of toolchain, edition and
// dependency table, with one bin target per script. Scripts with the same crates share one compiled
// dependency graph; only a script's own bin is compiled on a run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crate_sets/bin_names.h"
#include "core/crate_sets/manifest.h"
#include "core/crate_sets/warm.h"
#include "core/error.h"
#include "core/script/header.h"
#include "core/toml/toml.h"

namespace zephrin::core {

/// What identifies a crate set. `dependencies` always holds "zephrin-dump" and "serde" besides the
/// script's own entries; toml++ keeps it in ascending byte order of the names.
struct CrateSetKey {
  std::string toolchain;  ///< the settings' value as stored, not trimmed
  std::string edition;    ///< the settings' value as stored
  toml::table dependencies;

  bool operator==(const CrateSetKey&) const = default;
};

/// One prepared crate set.
struct CrateSet {
  CrateSetKey key;
  std::filesystem::path folder;  ///< <home>/work/<name>
  std::string name;              ///< 16 lowercase hexadecimal digits

  bool operator==(const CrateSet&) const = default;
};

/// The short hash of "1", the toolchain, the edition (each followed by a line feed) and the
/// dependency table as TOML. Fails when the table cannot be written as TOML, so that two tables
/// never share a name through a failed writer.
Result<std::string> crate_set_name(const CrateSetKey& key);

/// The dependency names in table order, without "zephrin-dump".
std::vector<std::string> dependency_names(const toml::table& dependencies);

/// The set's Cargo.toml text: a package "zephrin-set-{name}" of the key's edition that is its own
/// workspace root, the key's dependencies, lints that scratch code always trips set to allow, and
/// dependencies optimised in the dev profile.
Result<std::string> crate_set_manifest(const CrateSet& set);

/// What a crate set is made from besides the script's header.
struct CrateSetInputs {
  /// Sets live in <home>/work.
  std::filesystem::path home;
  /// The toolchain and edition settings, as stored.
  std::string toolchain;
  std::string edition;
  /// The folder relative path dependencies are resolved against; none leaves them as written.
  std::optional<std::filesystem::path> script_folder;
  /// The dump helper crate's folder, depended on by path.
  std::filesystem::path dump_folder;
};

/// Builds the key from the inputs and the header's dependencies, names the set, and writes its
/// Cargo.toml and warm-up bin where they differ from the disk. Blocks the calling thread.
Result<CrateSet> write_crate_set(const CrateSetInputs& inputs, const ScriptHeader& header);

/// Writes `main_rs` as the script's bin source in the set folder (only when it differs). Returns
/// the bin name.
Result<std::string> write_bin_source(const std::filesystem::path& set_folder, std::string_view script_name,
                                     std::string_view main_rs);

/// Deletes the script's bin source in the set folder; failures are ignored.
void remove_script_bin(const std::filesystem::path& set_folder, std::string_view script_name);

}  // namespace zephrin::core
