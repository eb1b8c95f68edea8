#include "core/crate_sets/toml_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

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

Result<std::string> table_text(const toml::table& table) {
  if (table.empty()) return "{}";
  std::string out = "{ ";
  bool first = true;
  for (const auto& [key, value] : table) {
    if (!first) out += ", ";
    first = false;
    auto k = toml_key(key.str());
    if (!k) return k;
    auto v = toml_inline_value(value);
    if (!v) return v;
    out += *k + " = " + *v;
  }
  return out + " }";
}

Result<std::string> array_text(const toml::array& array) {
  std::string out = "[";
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (i > 0) out += ", ";
    auto v = toml_inline_value(array[i]);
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

Result<std::string> toml_key(std::string_view key) {
  if (is_bare_toml_key(key)) return std::string(key);
  return toml_basic_string(key);
}

Result<std::string> toml_inline_value(const toml::node& value) {
  switch (value.type()) {
    case toml::node_type::table: return table_text(*value.as_table());
    case toml::node_type::array: return array_text(*value.as_array());
    case toml::node_type::string: return toml_basic_string(value.as_string()->get());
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

Result<std::string> render_dependency_lines(const toml::table& dependencies) {
  std::string out;
  for (const auto& [key, value] : dependencies) {
    auto k = toml_key(key.str());
    auto v = k ? toml_inline_value(value) : k;
    if (!v) {
      auto shown = toml_basic_string(key.str());
      return std::unexpected(v.error().context("dependency " + (shown ? *shown : std::string("(not UTF-8)"))));
    }
    out += *k + " = " + *v + "\n";
  }
  return out;
}

}  // namespace zephrin::core
