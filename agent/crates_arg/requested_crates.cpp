/*
 * Reads the two forms of a `crates` argument, TOML text or a table of JSON values, into one
 * toml::table. requested_crates picks the path: from_text parses text, and from_table builds nodes
 * through the recursive convert. Both results then pass the same check of names and value kinds,
 * so the shape of an entry is judged in one place. Inside convert a failure is plain text;
 * from_table adds the crate's name and makes it a ToolError about "crates".
 */
#include "agent/crates_arg/requested_crates.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "core/text/text_start.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "core/toml/toml_read.h"
#include "core/toml/toml_writer.h"

namespace zephrin::agent {
namespace {

// A dependency table nests three or four levels; the conversion recurses once per level, so a
// value built by a caller (not parsed from a bounded message) is refused well before the stack is.
constexpr std::size_t kMaxNesting = 128;

std::unexpected<ToolError> crates_error(std::string text) {
  return std::unexpected(ToolError::invalid_arguments("crates", std::move(text)));
}

// Names come from outside; the error text quoting them shows their start, as valid UTF-8.
std::string shown(std::string_view name) { return core::decode_utf8_lossy(core::text_start(name)); }

// Fills the "got ..." part of the error for a value that is neither a string nor a table. The
// three date and time types share one word.
std::string_view kind_word(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "datetime";
    case toml::node_type::array: return "array";
    case toml::node_type::table: return "table";
    case toml::node_type::string: return "string";
    case toml::node_type::none: break;
  }
  return "value";
}

// Where a converted value goes: a key of a table or the end of an array.
struct Slot {
  // Either `table` and `key` are set together, or `array` alone: put tests only `table` and takes
  // the other two on trust. The pointers are borrowed, so their targets must outlive the convert
  // call.
  toml::table* table = nullptr;
  const std::string* key = nullptr;
  toml::array* array = nullptr;

  template <class Node>
  void put(Node&& node) const {
    // A key that is already in the table gets the newer value.
    if (table) table->insert_or_assign(*key, std::forward<Node>(node));
    else array->push_back(std::forward<Node>(node));
  }
};

// Returns the error text, or nothing once the value is in `slot`. A container is filled as a local
// and put into its slot only after all its elements converted, so an error never leaves a
// half-filled container in the parent.
std::optional<std::string> convert(const Json& value, std::size_t depth, const Slot& slot) {
  using T = Json::value_t;
  switch (value.type()) {
    case T::string: slot.put(toml::value<std::string>(value.get_ref<const std::string&>())); return std::nullopt;
    case T::boolean: slot.put(toml::value<bool>(value.get<bool>())); return std::nullopt;
    case T::number_integer: slot.put(toml::value<std::int64_t>(value.get<std::int64_t>())); return std::nullopt;
    case T::number_unsigned: {
      const auto n = value.get<std::uint64_t>();
      // TOML integers are held as signed 64-bit here: 9223372036854775807 passes and
      // 9223372036854775808 is refused, where the cast below would make it negative.
      if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return "u64 value was too large";
      slot.put(toml::value<std::int64_t>(static_cast<std::int64_t>(n)));
      return std::nullopt;
    }
    case T::number_float: slot.put(toml::value<double>(value.get<double>())); return std::nullopt;
    case T::array: {
      // `depth` counts the containers around this value, from 0 for a crate's own value.
      // Containers at depths 0 to 127 are accepted and the 129th nested one is refused.
      if (depth >= kMaxNesting) return fmt::format("nested deeper than {} levels", kMaxNesting);
      toml::array array;
      for (const Json& element : value)
        if (auto error = convert(element, depth + 1, Slot{.array = &array})) return error;
      slot.put(std::move(array));
      return std::nullopt;
    }
    case T::object: {
      if (depth >= kMaxNesting) return fmt::format("nested deeper than {} levels", kMaxNesting);
      toml::table table;
      for (auto it = value.begin(); it != value.end(); ++it)
        if (auto error = convert(it.value(), depth + 1, Slot{.table = &table, .key = &it.key()})) return error;
      slot.put(std::move(table));
      return std::nullopt;
    }
    case T::null:
    case T::binary:
    case T::discarded: break;
  }
  return "invalid type: null, expected any valid TOML value";
}

std::expected<toml::table, ToolError> parse_toml(const std::string& text) {
  auto parsed = core::read_toml(text);
  if (!parsed) return crates_error("not valid TOML: " + parsed.error().message);
  return std::move(*parsed);
}

std::expected<toml::table, ToolError> from_text(std::string_view text) {
  const std::string_view trimmed = core::trim_unicode_white_space(text);
  if (trimmed.empty()) return toml::table{};
  // An inline table cannot stand alone in a TOML document, so it is parsed as the value of a
  // helper key: `{ a = "1" }` becomes `deps = { a = "1" }`.
  if (trimmed.starts_with('{')) {
    auto document = parse_toml("deps = " + std::string(trimmed));
    if (!document) return std::unexpected(std::move(document.error()));
    toml::table* deps = document->get_as<toml::table>("deps");
    if (!deps) return crates_error("expected an inline table");
    return std::move(*deps);
  }
  auto document = parse_toml(std::string(trimmed));
  if (!document) return std::unexpected(std::move(document.error()));
  // A document with a `dependencies` table yields just that table. Otherwise its top-level entries
  // are the crates, less a `dependencies` entry that is not a table.
  if (toml::table* deps = document->get_as<toml::table>("dependencies")) return std::move(*deps);
  document->erase("dependencies");
  return std::move(*document);
}

std::expected<toml::table, ToolError> from_table(const CratesArg::Table& entries) {
  toml::table table;
  for (const auto& [name, value] : entries) {
    if (auto error = convert(value, 0, Slot{.table = &table, .key = &name}))
      return crates_error(fmt::format("crate '{}': {} (use a version string or a table)", shown(name), *error));
  }
  return table;
}

}  // namespace

std::expected<toml::table, ToolError> requested_crates(const CratesArg& crates) {
  auto table = std::holds_alternative<CratesArg::Text>(crates.value)
                   ? from_text(std::get<CratesArg::Text>(crates.value))
                   : from_table(std::get<CratesArg::Table>(crates.value));
  if (!table) return table;
  // The table iterates in name order, so of several bad entries the error names the first by name,
  // not by position in the argument.
  for (const auto& [key, node] : *table) {
    const std::string_view name = key.str();
    // The name has to work as an unquoted TOML key; `a.b`, for instance, is refused.
    if (!core::is_bare_toml_key(name)) return crates_error(fmt::format("'{}' is not a crate name", shown(name)));
    if (!node.is_string() && !node.is_table())
      return crates_error(
          fmt::format("crate '{}': expected a version string or a table, got {}", shown(name), kind_word(node)));
  }
  return table;
}

}  // namespace zephrin::agent
