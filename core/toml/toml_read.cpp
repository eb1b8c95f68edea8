#include "core/toml/toml_read.h"

#include <vector>

#include <fmt/format.h>

#include "core/toml/toml_writer.h"

namespace zephrin::core {
namespace {

/// Byte offsets of the reader's positions in one text.
class TomlPositions {
 public:
  explicit TomlPositions(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') starts_.push_back(i + 1);
  }

  /// The text from `at` to the end of its line; empty when `at` lies outside the text.
  std::string_view from(const toml::source_position& at) const {
    if (at.line == 0 || at.line > starts_.size() || at.column == 0) return {};
    std::size_t offset = starts_[at.line - 1];
    for (toml::source_index column = 1; column < at.column && offset < text_.size(); ++column) {
      ++offset;
      while (offset < text_.size() && (static_cast<unsigned char>(text_[offset]) & 0xC0) == 0x80) ++offset;
    }
    const std::string_view rest = text_.substr(offset);
    return rest.substr(0, rest.find('\n'));
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

/// The first thing in `node` and below that TOML 1.1 does not have.
std::optional<TomlFault> beyond_toml_1_1(const toml::node& node, const TomlPositions& positions) {
  if (const toml::table* table = node.as_table()) {
    for (const auto& [key, value] : *table) {
      const std::string_view written = positions.from(key.source().begin);
      const bool quoted = written.starts_with('"') || written.starts_with('\'');
      const std::string_view name = key.str();
      if (!quoted && !is_bare_toml_key(name)) {
        return TomlFault{fmt::format("bare key '{}' may hold only ASCII letters, digits, '-' and '_'", name),
                         key.source().begin};
      }
      if (auto fault = beyond_toml_1_1(value, positions)) return fault;
    }
  } else if (const toml::array* array = node.as_array()) {
    for (const toml::node& element : *array)
      if (auto fault = beyond_toml_1_1(element, positions)) return fault;
  } else if (node.is_floating_point()) {
    std::string_view written = positions.from(node.source().begin);
    if (written.starts_with('+') || written.starts_with('-')) written.remove_prefix(1);
    if (written.starts_with("0x") || written.starts_with("0X"))
      return TomlFault{"hexadecimal floating-point values are not supported in TOML 1.1", node.source().begin};
  }
  return std::nullopt;
}

}  // namespace

std::expected<toml::table, TomlFault> read_toml(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    std::optional<toml::source_position> where;
    if (error.source().begin) where = error.source().begin;
    return std::unexpected(TomlFault{std::string(error.description()), where});
  }
  if (auto fault = beyond_toml_1_1(parsed.table(), TomlPositions(text))) return std::unexpected(std::move(*fault));
  return std::move(parsed).table();
}

}  // namespace zephrin::core
