#include "core/text/rust_escape.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/text/utf8.h"

namespace zephrin::core {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The format characters that rustc refuses in literals or that change how a line reads
// (bidirectional controls, line and paragraph separators, the BOM).
bool is_disruptive_format(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0xFEFF;
}

/// Which characters are escaped: a literal's body also escapes the format characters that can
/// disorder a text's display, the debug form keeps them, and a shown text escapes its controls alone.
enum class Escapes { LiteralBody, Debug, ControlsOnly };

/// Appends the well-formed character `ch` (the front of `bytes`) as Rust escapes it.
void append_escaped(std::string& out, const Utf8Char& ch, std::string_view bytes, Escapes escapes) {
  if (escapes == Escapes::ControlsOnly && !is_control(ch.code_point)) {
    out.append(bytes.substr(0, ch.length));
    return;
  }
  switch (ch.code_point) {
    case U'\\': out += "\\\\"; return;
    case U'"': out += "\\\""; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\0': out += "\\0"; return;
    default: break;
  }
  if (is_control(ch.code_point) || (escapes == Escapes::LiteralBody && is_disruptive_format(ch.code_point))) {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(ch.code_point));
  } else {
    out.append(bytes.substr(0, ch.length));
  }
}

/// `bytes` read as UTF-8, each ill-formed sequence taken as U+FFFD, with `escapes` escaped.
std::string escaped(std::string_view bytes, Escapes escapes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Char ch = decode_utf8_char(bytes);
    if (ch.valid) append_escaped(out, ch, bytes, escapes);
    else append_utf8(out, kReplacementCharacter);
    bytes.remove_prefix(ch.length);
  }
  return out;
}

}  // namespace

std::string rust_string_literal_body(std::string_view bytes) { return escaped(bytes, Escapes::LiteralBody); }

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const Utf8Char ch = decode_utf8_char(text);
    if (!ch.valid) {
      // One byte at a time, as Rust does: the bytes after a bad one may start a good character.
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    append_escaped(out, ch, text, Escapes::Debug);
    text.remove_prefix(ch.length);
  }
  out.push_back('"');
  return out;
}

std::string escape_control_characters(std::string_view text) { return escaped(text, Escapes::ControlsOnly); }

}  // namespace zephrin::core
