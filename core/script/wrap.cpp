#include "core/script/wrap.h"

#include "core/text/utf8.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "core/script/module_paths.h"
#include "core/script/rust_parser.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrelude = "use zephrin_dump::prelude::*;";
#define ZEPHRIN_RESULT_TYPE "::std::result::Result<(), ::std::boxed::Box<dyn ::std::error::Error>>"
constexpr std::string_view kStatementsOpening = "fn main() -> " ZEPHRIN_RESULT_TYPE " {";
constexpr std::string_view kAsyncOpening = "#[tokio::main] async fn main() -> " ZEPHRIN_RESULT_TYPE " {";
#undef ZEPHRIN_RESULT_TYPE
constexpr std::string_view kEmptyBody = " Ok(()) }";
constexpr std::string_view kInlineClosing = " ;Ok(()) }";
constexpr std::string_view kAppendedClosing = "\n;Ok(())\n}\n";
// rustc accepts a byte-order mark at the start of a file only; line 1 is ours.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr std::array<std::string_view, 15> kItemKinds = {"mod_item",
                                                         "enum_item",
                                                         "impl_item",
                                                         "type_item",
                                                         "union_item",
                                                         "trait_item",
                                                         "const_item",
                                                         "struct_item",
                                                         "static_item",
                                                         "function_item",
                                                         "use_declaration",
                                                         "macro_definition",
                                                         "foreign_mod_item",
                                                         "function_signature_item",
                                                         "extern_crate_declaration"};
constexpr std::array<std::string_view, 4> kNeitherKinds = {"line_comment", "block_comment", "attribute_item",
                                                           "inner_attribute_item"};
constexpr std::array<std::string_view, 4> kTextLikeKinds = {"string_literal", "raw_string_literal", "string_content",
                                                            "block_comment"};

template <std::size_t N>
bool is_one_of(std::string_view kind, const std::array<std::string_view, N>& kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

/// A named child of the syntax tree's root.
struct TopNode {
  TSNode node;
  std::string_view kind;
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t row;
  bool item;
  bool statement;
};

/// Where `main` opens and closes.
struct WrapperPlan {
  std::optional<std::uint32_t> open_at;   // absent: the opening goes on line 1
  std::optional<std::uint32_t> close_at;  // absent: the closing is appended after the script
  bool no_statements = false;
};

std::vector<TopNode> top_nodes(TSNode root) {
  std::vector<TopNode> nodes;
  TreeCursor cursor(root);
  if (!cursor.first_child()) return nodes;
  do {
    const TSNode n = cursor.node();
    if (!ts_node_is_named(n)) continue;
    const std::string_view kind = node_kind(n);
    const bool item = is_one_of(kind, kItemKinds);
    nodes.push_back(TopNode{n, kind, ts_node_start_byte(n), ts_node_end_byte(n), ts_node_start_point(n).row, item,
                            !item && !is_one_of(kind, kNeitherKinds)});
  } while (cursor.next_sibling());
  return nodes;
}

bool contains_await(TSNode root) {
  return contains_node(root, [](TSNode n) { return node_kind(n) == "await_expression"; });
}

// The source text of a node's field child, when it has one.
std::optional<std::string_view> field_text(std::string_view source, TSNode node, std::string_view field) {
  const TSNode child = ts_node_child_by_field_name(node, field.data(), static_cast<std::uint32_t>(field.size()));
  if (ts_node_is_null(child)) return std::nullopt;
  const std::uint32_t start = ts_node_start_byte(child);
  const std::uint32_t end = ts_node_end_byte(child);
  if (start > end || end > source.size()) return std::nullopt;
  return source.substr(start, end - start);
}

// Header lines become empty (or a lone carriage return), so every line keeps its number.
std::string blank_header(std::string_view text, const std::vector<std::uint32_t>& header_lines) {
  if (header_lines.empty()) return std::string(text);
  const std::uint32_t last_header = header_lines.back();  // the header is lines 1..n
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t index = 0;; ++index) {
    const std::size_t nl = text.find('\n', pos);
    if (script_line_number(index) > last_header) {
      out.append(text.substr(pos));
      break;
    }
    const std::string_view segment = text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos);
    if (segment.ends_with('\r')) out += '\r';
    if (nl == std::string_view::npos) break;
    out += '\n';
    pos = nl + 1;
  }
  return out;
}

WrapperPlan plan_wrapper(std::string_view source, TSNode root, const std::vector<TopNode>& nodes) {
  const TopNode* first = nullptr;
  const TopNode* last = nullptr;
  for (const TopNode& n : nodes) {
    if (!n.statement) continue;
    if (first == nullptr) first = &n;
    last = &n;
  }
  if (first == nullptr) return {std::nullopt, std::nullopt, true};

  for (const TopNode& n : nodes)
    if (n.item && n.start > first->start && n.start < last->end) return {};  // all of it into main

  WrapperPlan plan;
  for (const TopNode& n : nodes) {
    if (n.item && n.start >= last->end) {
      plan.close_at = last->end;
      break;
    }
  }

  const bool item_before =
      std::any_of(nodes.begin(), nodes.end(), [&](const TopNode& n) { return n.item && n.end <= first->start; });
  if (!item_before || first->row == 0) return plan;

  // The opening goes at the end of the line before the first statement, or before a line comment
  // that ends that line.
  const std::uint32_t t = first->row - 1;
  std::size_t line_start = 0;
  for (std::uint32_t row = 0; row < t; ++row) line_start = source.find('\n', line_start) + 1;
  std::size_t line_end = source.find('\n', line_start);
  if (line_end == std::string_view::npos) line_end = source.size();
  while (line_end > line_start && source[line_end - 1] == '\r') --line_end;
  auto candidate = static_cast<std::uint32_t>(line_end);
  for (const TopNode& n : nodes) {
    if (n.kind == "line_comment" && n.row == t && n.start >= line_start) {
      candidate = n.start;
      break;
    }
  }

  const TSNode around = ts_node_descendant_for_byte_range(root, candidate == 0 ? 0 : candidate - 1, candidate);
  if (is_one_of(node_kind(around), kTextLikeKinds) && candidate < ts_node_end_byte(around)) return {};
  // The end of that line can also lie inside an item that ends on the first statement's line, or
  // on an earlier line than that; an opening there would split the item.
  const bool splits_a_node = std::any_of(nodes.begin(), nodes.end(),
                                         [&](const TopNode& n) { return candidate > n.start && candidate < n.end; });
  if (splits_a_node) return {};
  plan.open_at = candidate;
  return plan;
}

/// A leading inner attribute on a line of its own, and that line.
struct AttributeLine {
  const TopNode* node;
  std::size_t line_start;
  std::size_t line_end;  // before the line feed and any carriage return
};

bool blanks_only(std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; }

// The crate-level inner attributes before any other code that can move to line 1: each alone on a
// single line of its own. One that spans lines, or shares its line, stays where it is.
std::vector<AttributeLine> leading_attribute_lines(std::string_view source, const std::vector<TopNode>& nodes) {
  std::vector<AttributeLine> lines;
  for (const TopNode& n : nodes) {
    if (n.kind == "line_comment" || n.kind == "block_comment") continue;
    if (n.kind != "inner_attribute_item") break;
    if (ts_node_end_point(n.node).row != n.row || n.end > source.size()) continue;
    const std::size_t feed_before = n.start == 0 ? std::string_view::npos : source.rfind('\n', n.start - 1);
    const std::size_t line_start = feed_before == std::string_view::npos ? 0 : feed_before + 1;
    std::size_t line_end = std::min(source.find('\n', n.end), source.size());
    while (line_end > n.end && source[line_end - 1] == '\r') --line_end;
    if (blanks_only(source.substr(line_start, n.start - line_start)) &&
        blanks_only(source.substr(n.end, line_end - n.end)))
      lines.push_back(AttributeLine{&n, line_start, line_end});
  }
  return lines;
}

struct Insertion {
  std::size_t at;
  std::size_t order;  // creation order; at one offset the later one comes first in the text
  std::string text;
  std::size_t removed = 0;  // bytes from `at` that the text replaces
  std::size_t covered = 0;  // bytes from `at` on its line that a place inside the text goes to
};

// In the order the texts stand in the bin source.
void sort_insertions(std::vector<Insertion>& insertions) {
  std::sort(insertions.begin(), insertions.end(),
            [](const Insertion& a, const Insertion& b) { return a.at != b.at ? a.at < b.at : a.order > b.order; });
}

// Where each inserted text stands in the script's lines; `insertions` sorted.
std::vector<InsertedText> inserted_texts(std::string_view source, const std::vector<Insertion>& insertions) {
  std::vector<InsertedText> texts;
  std::size_t row = 0;
  std::size_t line_start = 0;
  for (const Insertion& i : insertions) {
    if (i.text.empty()) continue;
    const std::size_t at = std::min(i.at, source.size());
    for (std::size_t feed = source.find('\n', line_start); feed != std::string_view::npos && feed < at;
         feed = source.find('\n', line_start)) {
      ++row;
      line_start = feed + 1;
    }
    texts.push_back(InsertedText{
        .line = script_line_number(row),
        .column = static_cast<std::uint32_t>(at - line_start),
        .char_column = static_cast<std::uint32_t>(utf8_char_count(source.substr(line_start, at - line_start))),
        .text = i.text,
        .covered_chars = static_cast<std::uint32_t>(utf8_char_count(source.substr(at, i.covered))),
    });
  }
  return texts;
}

// `insertions` sorted.
std::string apply_insertions(std::string_view source, const std::vector<Insertion>& insertions) {
  std::string out;
  std::size_t extra = 0;
  for (const Insertion& i : insertions) extra += i.text.size();
  out.reserve(source.size() + extra);
  std::size_t pos = 0;
  for (const Insertion& i : insertions) {
    const std::size_t at = std::min(i.at, source.size());
    out.append(source.substr(pos, at - pos));
    out += i.text;
    pos = std::min(at + i.removed, source.size());
  }
  out.append(source.substr(pos));
  return out;
}

/// The script's text as rustc is to read it: the header's lines blank, no byte-order mark.
std::string script_source(std::string_view text, const ScriptHeader& header) {
  std::string source = blank_header(text, header.header_lines);
  if (source.starts_with(kByteOrderMark)) source.erase(0, kByteOrderMark.size());
  return source;
}

/// This thread's parser, made once: the grammar is set up on a thread's first wrap, not on each.
Result<RustParser>& thread_rust_parser() {
  thread_local Result<RustParser> parser = RustParser::create();
  return parser;
}

/// A program has its own `main`; statements that await, with tokio among the crates, run in an
/// async one; all others in a plain one.
ScriptMode script_mode(std::string_view source, const std::optional<SyntaxTree>& tree,
                       const std::vector<TopNode>& nodes, const ScriptHeader& header) {
  if (!tree) return ScriptMode::Statements;
  for (const TopNode& n : nodes)
    if (n.kind == "function_item" && field_text(source, n.node, "name") == std::string_view("main"))
      return ScriptMode::Program;
  return contains_await(tree->root()) && header.dependencies.contains("tokio") ? ScriptMode::Async
                                                                               : ScriptMode::Statements;
}

/// Module declarations find their files in the script's folder; the texts that follow an item are
/// added with `after_item` set, after those of the generated `main`, so that at one offset they
/// come first.
void add_module_edits(const std::vector<ModuleEdit>& edits, bool after_item, std::vector<Insertion>& insertions) {
  for (const ModuleEdit& e : edits)
    if (e.after_item == after_item) insertions.push_back(Insertion{e.at, insertions.size(), e.text, 0, e.covered});
}

/// Crate-level attributes must come first in the file, ahead of the prelude, and their lines stay,
/// blank. Inside a generated `main` a lint attribute would still act, but a crate's would not.
/// Returns the start of line 1: the attributes moved there.
std::string hoist_leading_attributes(std::string_view source, const std::vector<TopNode>& nodes, WrappedScript& wrapped,
                                     std::vector<Insertion>& insertions) {
  std::string line1;
  for (const AttributeLine& a : leading_attribute_lines(source, nodes)) {
    const std::string_view attribute = source.substr(a.node->start, a.node->end - a.node->start);
    wrapped.leading_attributes.push_back(LeadingAttribute{
        .line = script_line_number(a.node->row),
        .column = static_cast<std::uint32_t>(a.node->start - a.line_start),
        .bin_column = static_cast<std::uint32_t>(line1.size()),
        .bin_char_column = static_cast<std::uint32_t>(utf8_char_count(line1)),
        .bytes = static_cast<std::uint32_t>(attribute.size()),
        .chars = static_cast<std::uint32_t>(utf8_char_count(attribute)),
        .text = std::string(attribute),
    });
    line1 += attribute;
    line1 += ' ';
    insertions.push_back(Insertion{a.line_start, insertions.size(), std::string(), a.line_end - a.line_start});
  }
  return line1;
}

/// Opens and closes the generated `main` of a script that is not a program: on line 1 or where the
/// plan puts it, and closed inline or after the last line. Returns what is appended after the
/// script's text.
std::string_view wrap_in_main(const WrapperPlan& plan, std::string_view opening, std::string& line1,
                              std::vector<Insertion>& insertions) {
  if (plan.no_statements) {
    line1 += " ";
    line1 += opening;
    line1 += kEmptyBody;
    return {};
  }
  if (plan.open_at) {
    insertions.push_back(Insertion{*plan.open_at, insertions.size(), " " + std::string(opening)});
  } else {
    line1 += " ";
    line1 += opening;
  }
  if (!plan.close_at) return kAppendedClosing;
  insertions.push_back(Insertion{*plan.close_at, insertions.size(), std::string(kInlineClosing)});
  return {};
}

/// Line 1, then the script's text with the insertions made, then what is appended; one line feed
/// at the end.
std::string bin_source(std::string line1, std::string_view body, std::string_view appended) {
  std::string main_rs = std::move(line1);
  main_rs.reserve(main_rs.size() + 1 + body.size() + appended.size() + 1);
  main_rs += '\n';
  main_rs += body;
  main_rs += appended;
  if (!main_rs.ends_with('\n')) main_rs += '\n';
  return main_rs;
}

}  // namespace

std::expected<WrappedScript, HeaderError> wrap_script(std::string_view text,
                                                      const std::optional<fs::path>& script_folder) {
  auto header = parse_script_header(text);
  if (!header) return std::unexpected(std::move(header.error()));
  const std::string source = script_source(text, *header);

  // A grammar that does not load is a broken build, not a script without structure: wrapping on
  // would silently run a program's own main as dead code inside a generated one.
  Result<RustParser>& parser = thread_rust_parser();
  if (!parser) return std::unexpected(HeaderError{"could not load the Rust grammar: " + parser.error().message, 1});
  const std::optional<SyntaxTree> tree = parser->parse(source);
  const std::vector<TopNode> nodes = tree ? top_nodes(tree->root()) : std::vector<TopNode>{};

  WrappedScript wrapped;
  wrapped.mode = script_mode(source, tree, nodes, *header);
  const auto feeds = static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n'));
  wrapped.line_count = script_line_number(feeds);

  WrapperPlan plan;
  if (tree && wrapped.mode != ScriptMode::Program) plan = plan_wrapper(source, tree->root(), nodes);
  std::vector<Insertion> insertions;
  ModuleEdits modules;
  if (tree && script_folder) {
    const auto file_level = [&](TSNode n) {
      const std::uint32_t start = ts_node_start_byte(n);
      const std::uint32_t end = ts_node_end_byte(n);
      return wrapped.mode == ScriptMode::Program || plan.no_statements || end <= plan.open_at.value_or(0) ||
             (plan.close_at && start >= *plan.close_at);
    };
    modules = module_edits(source, tree->root(), *script_folder, file_level);
    wrapped.module_files = std::move(modules.files);
  }
  add_module_edits(modules.edits, false, insertions);
  std::string line1 = tree ? hoist_leading_attributes(source, nodes, wrapped, insertions) : std::string();
  line1 += kPrelude;
  std::string_view appended;
  if (wrapped.mode != ScriptMode::Program) {
    const std::string_view opening = wrapped.mode == ScriptMode::Async ? kAsyncOpening : kStatementsOpening;
    appended = wrap_in_main(plan, opening, line1, insertions);
  }
  add_module_edits(modules.edits, true, insertions);

  sort_insertions(insertions);
  wrapped.inserted_texts = inserted_texts(source, insertions);
  wrapped.main_rs = bin_source(std::move(line1), apply_insertions(source, insertions), appended);
  wrapped.header = std::move(*header);
  return wrapped;
}

}  // namespace zephrin::core
