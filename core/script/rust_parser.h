// Small owners for the tree-sitter objects that the script model uses: a parser set to the Rust
// grammar, the tree it yields and a tree cursor.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <tree_sitter/api.h>

#include "core/error.h"

extern "C" const TSLanguage* tree_sitter_rust(void);

namespace zephrin::core {

/// One syntax tree; its nodes stay valid while it lives.
class SyntaxTree {
 public:
  explicit SyntaxTree(TSTree* tree) : tree_(tree) {}
  TSNode root() const { return ts_tree_root_node(tree_.get()); }

 private:
  struct Delete {
    void operator()(TSTree* t) const { ts_tree_delete(t); }
  };
  std::unique_ptr<TSTree, Delete> tree_;
};

/// A tree-sitter parser set to the Rust grammar (or to `language`, for tests of the ABI check).
class RustParser {
 public:
  /// Fails when the grammar's ABI version is outside 13 to 15 or tree-sitter rejects it.
  static Result<RustParser> create(const TSLanguage* language = tree_sitter_rust());

  /// The whole of `source` parsed as UTF-8; none when tree-sitter yields no tree, or when the text
  /// is too long for its 32-bit byte offsets.
  std::optional<SyntaxTree> parse(std::string_view source);

 private:
  struct Delete {
    void operator()(TSParser* p) const { ts_parser_delete(p); }
  };
  explicit RustParser(TSParser* parser) : parser_(parser) {}
  std::unique_ptr<TSParser, Delete> parser_;
};

/// A tree cursor, deleted with its owner.
class TreeCursor {
 public:
  explicit TreeCursor(TSNode node) : cursor_(ts_tree_cursor_new(node)) {}
  ~TreeCursor() { ts_tree_cursor_delete(&cursor_); }
  TreeCursor(const TreeCursor&) = delete;
  TreeCursor& operator=(const TreeCursor&) = delete;

  TSNode node() const { return ts_tree_cursor_current_node(&cursor_); }
  bool first_child() { return ts_tree_cursor_goto_first_child(&cursor_); }
  bool next_sibling() { return ts_tree_cursor_goto_next_sibling(&cursor_); }
  bool parent() { return ts_tree_cursor_goto_parent(&cursor_); }

 private:
  TSTreeCursor cursor_;
};

/// The kind name of `node`.
inline std::string_view node_kind(TSNode node) { return ts_node_type(node); }

/// Whether `root` or any node under it, named or anonymous, matches; iterative, so nesting depth
/// costs no stack.
template <typename Matches>
bool contains_node(TSNode root, Matches matches) {
  TreeCursor cursor(root);
  for (;;) {
    if (matches(cursor.node())) return true;
    if (cursor.first_child()) continue;
    while (!cursor.next_sibling())
      if (!cursor.parent()) return false;
  }
}

}  // namespace zephrin::core
