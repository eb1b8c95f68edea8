#include "core/script/module_paths.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "core/script/header.h"
#include "core/script/rust_parser.h"
#include "core/text/rust_escape.h"
#include "core/text/utf8.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;

// Inline modules that stand around a declaration are named after it, apart from the user's names.
constexpr std::string_view kFolderModulePrefix = "__zephrin_";

std::string_view node_text(std::string_view source, TSNode node) {
  const std::uint32_t start = ts_node_start_byte(node);
  const std::uint32_t end = ts_node_end_byte(node);
  if (start > end || end > source.size()) return {};
  return source.substr(start, end - start);
}

TSNode field_child(TSNode node, std::string_view field) {
  return ts_node_child_by_field_name(node, field.data(), static_cast<std::uint32_t>(field.size()));
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

// A path's text as rustc shows it: ill-formed sequences as U+FFFD.
std::string path_text(const fs::path& path) { return decode_utf8_lossy(path.native()); }

std::string path_attribute(const fs::path& path) {
  return "#[path = \"" + rust_string_literal_body(path_text(path)) + "\"] ";
}

// The module's two possible files in `folder`, as texts that rustc shows as it reads them; the
// attribute names the first that exists, else the first.
ModuleFiles module_files(const fs::path& folder, std::string_view name, std::uint32_t line) {
  const fs::path file = folder / (std::string(name) + ".rs");
  const fs::path in_folder = folder / std::string(name) / "mod.rs";
  const bool in_folder_named = !path_exists(file) && path_exists(in_folder);
  std::string module_file = path_text(file);
  std::string folder_module_file = path_text(in_folder);
  std::string named_file = in_folder_named ? folder_module_file : module_file;
  return ModuleFiles{.line = line,
                     .module = std::string(name),
                     .module_file = std::move(module_file),
                     .folder_module_file = std::move(folder_module_file),
                     .named_file = std::move(named_file)};
}

/// The value of a Rust string literal node, when its escapes are all known ones.
std::optional<std::string> string_literal_value(std::string_view source, TSNode literal) {
  const std::string_view kind = node_kind(literal);
  const std::string_view text = node_text(source, literal);
  if (kind == "raw_string_literal") {
    const std::size_t open = text.find('"');
    const std::size_t close = text.rfind('"');
    if (!text.starts_with('r') || open == std::string_view::npos || close <= open) return std::nullopt;
    return std::string(text.substr(open + 1, close - open - 1));
  }
  if (kind != "string_literal" || !text.starts_with('"')) return std::nullopt;  // no byte or C strings
  std::string value;
  const std::uint32_t count = ts_node_named_child_count(literal);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode part = ts_node_named_child(literal, i);
    const std::string_view part_text = node_text(source, part);
    if (node_kind(part) != "escape_sequence") {
      value += part_text;
      continue;
    }
    if (part_text.size() < 2) return std::nullopt;
    switch (part_text[1]) {
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case '0': value += '\0'; break;
      case '\\':
      case '\'':
      case '"': value += part_text[1]; break;
      default: return std::nullopt;  // \x, \u{…} and line continuations: not worth reading for a path
    }
  }
  return value;
}

/// The `#[path = "…"]` among the outer attributes of `item`: its value literal.
std::optional<TSNode> path_literal(std::string_view source, TSNode item) {
  for (TSNode n = ts_node_prev_named_sibling(item); !ts_node_is_null(n); n = ts_node_prev_named_sibling(n)) {
    const std::string_view kind = node_kind(n);
    if (kind == "line_comment" || kind == "block_comment") continue;
    if (kind != "attribute_item") break;
    const TSNode attribute = ts_node_named_child(n, 0);
    if (ts_node_is_null(attribute) || ts_node_named_child_count(attribute) == 0) continue;
    if (node_text(source, ts_node_named_child(attribute, 0)) != "path") continue;
    const TSNode value = field_child(attribute, "value");
    if (ts_node_is_null(value)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

/// Where the outer attributes of `item` start (comments between them included), or its own start.
std::size_t attributes_start(TSNode item) {
  std::size_t start = ts_node_start_byte(item);
  for (TSNode n = ts_node_prev_named_sibling(item); !ts_node_is_null(n); n = ts_node_prev_named_sibling(n)) {
    const std::string_view kind = node_kind(n);
    if (kind == "attribute_item") start = ts_node_start_byte(n);
    else if (kind != "line_comment" && kind != "block_comment") break;
  }
  return start;
}

/// Whether a `mod name;` stands anywhere inside `node`: rustc then needs the folder of `node`.
bool declares_module_file(TSNode node) {
  return contains_node(node,
                       [](TSNode n) { return node_kind(n) == "mod_item" && ts_node_is_null(field_child(n, "body")); });
}

class EditCollector {
 public:
  EditCollector(std::string_view source, const fs::path& folder) : source_(source), folder_(folder) {}

  /// A relative path of the user's own attribute starts at the script's folder, as for the
  /// script compiled on its own.
  void anchor_user_path(TSNode literal) {
    const std::optional<std::string> value = string_literal_value(source_, literal);
    if (!value || fs::path(*value).is_absolute()) return;
    const std::string prefix = path_text(folder_) + "/";
    const std::string body = rust_string_literal_body(prefix);
    const std::string_view text = node_text(source_, literal);
    if (node_kind(literal) == "raw_string_literal" && body != prefix) return;  // a raw string cannot escape it
    add(ts_node_start_byte(literal) + text.find('"') + 1, body, 0, false);
  }

  void add_path_attribute(TSNode item, const fs::path& path) {
    add(ts_node_start_byte(item), path_attribute(path), item_on_its_line(item, ts_node_start_byte(item)), false);
  }

  /// `mod name;` inside an inline module whose path is the script's folder: rustc looks for `name.rs`
  /// there, and for its submodules in `name/`, as beside a crate root. The declaration is seen by
  /// the crate root through a glob import, and sees the crate root's names through one.
  void add_folder_module(TSNode item, std::string_view name) {
    const std::string wrapper = std::string(kFolderModulePrefix) + std::string(name);
    const std::size_t start = attributes_start(item);
    std::string opening =
        path_attribute(folder_) + "#[macro_use] mod " + wrapper + " { #[allow(unused_imports)] use super::*; ";
    // The crate root sees the module only when it is visible from there.
    const TSNode first = ts_node_named_child(item, 0);
    const bool private_item = ts_node_is_null(first) || node_kind(first) != "visibility_modifier";
    const std::size_t item_start = ts_node_start_byte(item);
    if (private_item && start == item_start) opening += "pub(super) ";
    add(start, std::move(opening), item_on_its_line(item, start), false);
    if (private_item && start != item_start) add(item_start, "pub(super) ", item_on_its_line(item, item_start), false);
    add(ts_node_end_byte(item), " } #[allow(unused_imports)] use " + wrapper + "::*;", 0, true);
  }

  ModuleEdits take(std::vector<ModuleFiles> files) {
    std::stable_sort(edits_.begin(), edits_.end(),
                     [](const ModuleEdit& a, const ModuleEdit& b) { return a.at < b.at; });
    return ModuleEdits{std::move(edits_), std::move(files)};
  }

 private:
  void add(std::size_t at, std::string text, std::size_t covered, bool after_item) {
    edits_.push_back(ModuleEdit{.at = at, .text = std::move(text), .covered = covered, .after_item = after_item});
  }

  // The bytes of `item` from `at` to the end of the line it starts on.
  std::size_t item_on_its_line(TSNode item, std::size_t at) const {
    const std::size_t line_end = std::min(source_.find('\n', at), std::size_t{ts_node_end_byte(item)});
    return line_end - at;
  }

  std::string_view source_;
  const fs::path& folder_;
  std::vector<ModuleEdit> edits_;
};

// The edits of one `mod` item of the crate's root module.
void visit_module(std::string_view source, TSNode item, TSNode root, const fs::path& script_folder,
                  const std::function<bool(TSNode)>& file_level, EditCollector& collector,
                  std::vector<ModuleFiles>& files) {
  if (const std::optional<TSNode> literal = path_literal(source, item)) return collector.anchor_user_path(*literal);
  const std::string_view name_text = node_text(source, field_child(item, "name"));
  // rustc names the files of `r#name` after `name`.
  const std::string_view name = name_text.starts_with("r#") ? name_text.substr(2) : name_text;
  if (name.empty() || !is_valid_utf8(name)) return;
  const fs::path folder = script_folder / std::string(name);
  if (const TSNode body = field_child(item, "body"); !ts_node_is_null(body)) {
    if (declares_module_file(body)) collector.add_path_attribute(item, folder);
    return;
  }
  // Inside a function or the generated main, rustc wants the user's own path attribute.
  if (!ts_node_eq(ts_node_parent(item), root) || !file_level(item)) return;
  ModuleFiles m = module_files(script_folder, name, script_line_number(ts_node_start_point(item).row));
  if (m.named_file == m.module_file && path_exists(m.module_file) && is_folder(folder) &&
      !path_exists(m.folder_module_file))
    return collector.add_folder_module(item, name);
  collector.add_path_attribute(item, m.named_file);
  files.push_back(std::move(m));
}

}  // namespace

ModuleEdits module_edits(std::string_view source, TSNode root, const fs::path& script_folder,
                         const std::function<bool(TSNode)>& file_level) {
  EditCollector collector(source, script_folder);
  std::vector<ModuleFiles> files;
  TreeCursor cursor(root);
  if (!cursor.first_child()) return {};
  for (;;) {
    const TSNode n = cursor.node();
    const bool is_module = node_kind(n) == "mod_item";
    if (is_module) visit_module(source, n, root, script_folder, file_level, collector, files);
    // A module's body is its own: paths inside it go from its folder, which the above has set.
    if (!is_module && cursor.first_child()) continue;
    while (!cursor.next_sibling())
      if (!cursor.parent()) return collector.take(std::move(files));
  }
}

}  // namespace zephrin::core
