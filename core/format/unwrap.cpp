#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/format/format.h"
#include "core/script/rust_parser.h"
#include "core/text/white_space.h"

namespace zephrin::core {
namespace {

constexpr std::string_view kOpeningLine = "fn __zephrin_format__() {";
constexpr std::string_view kIndent = "    ";

using ByteRange = std::pair<std::size_t, std::size_t>;  // [start, end) in the formatted text

void collect_literals(TSNode node, std::vector<ByteRange>& out) {
  const std::string_view kind = node_kind(node);
  // Byte and C strings are `string_literal` too in this grammar.
  if (kind == "string_literal" || kind == "raw_string_literal") {
    out.emplace_back(ts_node_start_byte(node), ts_node_end_byte(node));
    return;
  }
  const std::uint32_t count = ts_node_child_count(node);
  for (std::uint32_t i = 0; i < count; ++i) collect_literals(ts_node_child(node, i), out);
}

// String literals of `source`, in source order. rustfmt keeps their content byte for byte, so a
// line that starts inside one was never indented by the wrapper. Without a tree none is known.
std::vector<ByteRange> string_literals(std::string_view source) {
  std::vector<ByteRange> ranges;
  auto parser = RustParser::create();
  if (!parser) return ranges;
  auto tree = parser->parse(source);
  if (!tree) return ranges;
  collect_literals(tree->root(), ranges);
  return ranges;
}

}  // namespace

std::optional<std::string> unwrap_formatted(std::string_view formatted) {
  if (!formatted.starts_with(kOpeningLine)) return std::nullopt;
  std::size_t begin = kOpeningLine.size();
  if (begin < formatted.size() && formatted[begin] == '\n') ++begin;
  std::size_t end = begin + trim_end_ascii(formatted.substr(begin), kAsciiWhiteSpace).size();
  if (end == begin || formatted[end - 1] != '}') return std::nullopt;
  --end;

  const auto literals = string_literals(formatted);
  auto literal = literals.begin();
  const auto inside_literal = [&](std::size_t offset) {
    while (literal != literals.end() && literal->second <= offset) ++literal;
    return literal != literals.end() && literal->first < offset;
  };

  std::string out;
  out.reserve(end - begin);
  std::size_t pos = begin;
  while (pos < end) {
    std::size_t lf = formatted.find('\n', pos);
    if (lf == std::string_view::npos || lf > end) lf = end;
    std::string_view line = formatted.substr(pos, lf - pos);
    if (lf < end && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(kIndent) && !inside_literal(pos)) line.remove_prefix(kIndent.size());
    out.append(line);
    out.push_back('\n');
    pos = lf + 1;
  }
  return out;
}

}  // namespace zephrin::core
