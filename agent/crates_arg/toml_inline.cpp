#include "agent/crates_arg/toml_inline.h"

#include <fmt/format.h>

#include "core/crate_sets/toml_writer.h"
#include "core/text/utf8.h"

namespace zephrin::agent {
namespace {

bool is_control(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b < 0x20 && b != '\t') || b == 0x7F;
}

bool has_control(std::string_view s) {
  for (const char c : s)
    if (is_control(c)) return true;
  return false;
}

std::string escaped_basic(std::string_view s) { return core::toml_basic_string(s).value_or("\"\""); }

// A line feed or another control character always takes the escaped form: a multi-line string
// would end the `//!` line in the middle of the value. Keys cannot be multi-line strings at all.
std::string render_string(std::string_view s, bool key) {
  // TOML cannot hold bytes that are not UTF-8.
  if (!core::is_valid_utf8(s)) return render_string(core::decode_utf8_lossy(s), key);
  const bool control = has_control(s);
  const bool dquote = s.find('"') != std::string_view::npos;
  const bool squote = s.find('\'') != std::string_view::npos;
  const bool backslash = s.find('\\') != std::string_view::npos;
  if (!control && !dquote && !backslash) return fmt::format("\"{}\"", s);
  if (!control && !squote) return fmt::format("'{}'", s);
  if (key) return escaped_basic(s);
  if (!control && !backslash && s.find("\"\"\"") == std::string_view::npos) return fmt::format("\"\"\"{}\"\"\"", s);
  if (!control && s.find("'''") == std::string_view::npos) return fmt::format("'''{}'''", s);
  return escaped_basic(s);
}

}  // namespace

bool is_bare_key(std::string_view key) { return core::is_bare_toml_key(key); }

std::string render_toml_key(std::string_view key) { return is_bare_key(key) ? std::string(key) : render_string(key, true); }

std::string render_toml_inline(const toml::node& value) {
  switch (value.type()) {
    case toml::node_type::string: return render_string(value.as_string()->get(), false);
    case toml::node_type::integer:
    case toml::node_type::floating_point:
    case toml::node_type::boolean:
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return core::toml_inline_value(value).value_or("");
    case toml::node_type::array: {
      std::string out = "[";
      bool first = true;
      for (const toml::node& element : *value.as_array()) {
        if (!first) out += ", ";
        first = false;
        out += render_toml_inline(element);
      }
      return out + "]";
    }
    case toml::node_type::table: {
      const toml::table& table = *value.as_table();
      std::string out = "{ ";
      bool first = true;
      const auto entry = [&](std::string_view key, const toml::node& node) {
        if (!first) out += ", ";
        first = false;
        out += render_toml_key(key);
        out += " = ";
        out += render_toml_inline(node);
      };
      if (const toml::node* version = table.get("version")) entry("version", *version);
      for (const auto& [key, node] : table)
        if (key.str() != "version") entry(key.str(), node);
      return out + " }";
    }
    case toml::node_type::none: break;
  }
  return {};
}

}  // namespace zephrin::agent
