#include "core/toml/toml_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <utility>
#include <vector>

#include "core/text/utf8.h"

namespace zephrin::core {
namespace {

std::string float_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // TOML reads "1" as an integer: a float needs a fraction or an exponent.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

template <class T>
std::string streamed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

bool is_control(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b < 0x20 && b != '\t') || b == 0x7F;
}

bool has_control(std::string_view s) {
  for (const char c : s)
    if (is_control(c)) return true;
  return false;
}

// Whether a string is written as a key or as a value.
enum class StringPlace { Key, Value };

// The plainest quoting that holds valid UTF-8 `s`. A line feed or another control character always
// takes the escaped form: a multi-line string would end the `//!` line in the middle of the value.
// Keys cannot be multi-line strings at all.
std::string plainest_string(std::string_view s, StringPlace place) {
  const bool control = has_control(s);
  const bool dquote = s.find('"') != std::string_view::npos;
  const bool squote = s.find('\'') != std::string_view::npos;
  const bool backslash = s.find('\\') != std::string_view::npos;
  if (!control && !dquote && !backslash) return "\"" + std::string(s) + "\"";
  if (!control && !squote) return "'" + std::string(s) + "'";
  const bool key = place == StringPlace::Key;
  if (!key && !control && !backslash && s.find("\"\"\"") == std::string_view::npos)
    return "\"\"\"" + std::string(s) + "\"\"\"";
  if (!key && !control && s.find("'''") == std::string_view::npos) return "'''" + std::string(s) + "'''";
  return toml_basic_string(s).value_or("\"\"");
}

Result<std::string> string_text(std::string_view text, TomlLayout layout, StringPlace place) {
  if (layout == TomlLayout::Manifest) return toml_basic_string(text);
  // TOML cannot hold bytes that are not UTF-8.
  if (!is_valid_utf8(text)) return plainest_string(decode_utf8_lossy(text), place);
  return plainest_string(text, place);
}

Result<std::string> table_text(const toml::table& table, TomlLayout layout) {
  if (table.empty() && layout == TomlLayout::Manifest) return "{}";
  std::vector<std::pair<std::string_view, const toml::node*>> entries;
  for (const auto& [key, value] : table) entries.emplace_back(key.str(), &value);
  // A header line names the version first, where a reader looks for it.
  if (layout == TomlLayout::HeaderLine)
    std::stable_partition(entries.begin(), entries.end(), [](const auto& entry) { return entry.first == "version"; });
  std::string out = "{ ";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto k = toml_key(entries[i].first, layout);
    if (!k) return k;
    auto v = toml_inline_value(*entries[i].second, layout);
    if (!v) return v;
    if (i > 0) out += ", ";
    out += *k + " = " + *v;
  }
  return out + " }";
}

Result<std::string> array_text(const toml::array& array, TomlLayout layout) {
  std::string out = "[";
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (i > 0) out += ", ";
    auto v = toml_inline_value(array[i], layout);
    if (!v) return v;
    out += *v;
  }
  return out + "]";
}

}  // namespace

Result<std::string> toml_basic_string(std::string_view text) {
  if (!is_valid_utf8(text)) return fail("a text is not valid UTF-8");
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04X", u);
          out += escape;
        } else {
          out += c;
        }
      }
    }
  }
  return out + "\"";
}

bool is_bare_toml_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  }
  return true;
}

Result<std::string> toml_key(std::string_view key, TomlLayout layout) {
  if (is_bare_toml_key(key)) return std::string(key);
  return string_text(key, layout, StringPlace::Key);
}

Result<std::string> toml_inline_value(const toml::node& value, TomlLayout layout) {
  switch (value.type()) {
    case toml::node_type::table: return table_text(*value.as_table(), layout);
    case toml::node_type::array: return array_text(*value.as_array(), layout);
    case toml::node_type::string: return string_text(value.as_string()->get(), layout, StringPlace::Value);
    case toml::node_type::integer: return std::to_string(value.as_integer()->get());
    case toml::node_type::floating_point: return float_text(value.as_floating_point()->get());
    case toml::node_type::boolean: return std::string(value.as_boolean()->get() ? "true" : "false");
    case toml::node_type::date: return streamed(value.as_date()->get());
    case toml::node_type::time: return streamed(value.as_time()->get());
    case toml::node_type::date_time: return streamed(value.as_date_time()->get());
    case toml::node_type::none: break;
  }
  return fail("a value has no TOML form");
}

}  // namespace zephrin::core
