#include "core/engine/run_report.h"

#include <fmt/format.h>

#include <algorithm>

namespace zephrin::core {
namespace {

// The length of the UTF-8 sequence led by `lead`, or 0 for a byte that cannot lead one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Quoted the way Rust's `Debug` shows a string, so metrics lines read alike from every writer.
std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\0': out += "\\0"; ++i; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
      ++i;
      continue;
    }
    // C1 controls (U+0080..U+009F) are the two-byte sequences C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += fmt::format("\\u{{{:x}}}", next);
        i += 2;
        continue;
      }
    }
    const std::size_t length = std::max<std::size_t>(1, sequence_length(c));
    out.append(text.substr(i, length));
    i += length;
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string run_status_debug_text(const RunStatus& status) {
  struct Visitor {
    std::string operator()(const RunStatus::Success&) const { return "Success"; }
    std::string operator()(const RunStatus::Failed&) const { return "Failed"; }
    std::string operator()(const RunStatus::CompileError&) const { return "CompileError"; }
    std::string operator()(const RunStatus::Cancelled&) const { return "Cancelled"; }
    std::string operator()(const RunStatus::TimedOut&) const { return "TimedOut"; }
    std::string operator()(const RunStatus::Error& error) const { return "Error(" + debug_quoted(error.text) + ")"; }
  };
  return std::visit(Visitor{}, status.value);
}

}  // namespace zephrin::core
