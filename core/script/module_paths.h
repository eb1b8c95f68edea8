// What the wrapper adds to a script's module declarations so that rustc finds the module files
// where it finds them for the script compiled on its own: the bin source lies in another folder
// than the script, and rustc looks for modules relative to the folder of the file it compiles.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "core/diagnostics/line_map.h"

namespace zephrin::core {

/// A text put into the script's source at byte `at`; no text holds a line feed.
struct ModuleEdit {
  std::size_t at = 0;
  std::string text;
  /// Bytes from `at` on its line that a place inside the text goes to.
  std::size_t covered = 0;
  /// It follows the item it belongs to: at one offset it stands before the texts of what comes next.
  bool after_item = false;
};

struct ModuleEdits {
  /// In the order of `at`.
  std::vector<ModuleEdit> edits;
  /// The file-level declarations given a path attribute that names their file, in script order.
  std::vector<ModuleFiles> files;
};

/// The edits for the `mod` items of the crate's root module in the tree under `root` (those not
/// inside another module's body). A relative path of the script's own `#[path]` is made to start
/// at `script_folder`. Without one, an inline module that declares modules of files gets a path
/// attribute naming its folder; a `mod name;` that stays at file level (`file_level` tells, given
/// the item) gets a path attribute naming `name.rs` or `name/mod.rs` in the folder, or, when
/// `name.rs` has a folder `name/` of its own (and no `name/mod.rs`), an inline module around it
/// whose path is the folder, so that rustc looks for the submodules of `name.rs` in `name/`.
ModuleEdits module_edits(std::string_view source, TSNode root, const std::filesystem::path& script_folder,
                         const std::function<bool(TSNode)>& file_level);

}  // namespace zephrin::core
