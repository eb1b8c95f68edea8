// Who the window is told is driving it: the MCP client's name and version as the window shows
// them, cleaned of control characters and cut to a length the window can show.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zephrin::agent {

struct ClientIdentity {
  std::string name = "unknown agent";    // 1 to 64 characters, never empty
  std::optional<std::string> version{};  // 1 to 32 characters when present
  bool operator==(const ClientIdentity&) const = default;

  /// The identity from what the MCP client gave; a name that cleans to nothing is "unknown agent",
  /// a version that cleans to nothing is absent.
  static ClientIdentity from(std::optional<std::string_view> name, std::optional<std::string_view> version);
};

/// `text` without C0 controls, DEL and C1 controls, trimmed of Unicode white space at both ends, then
/// cut to its first `limit` characters (not trimmed again). Bytes that are not UTF-8 are replaced.
std::string clean_identity_text(std::optional<std::string_view> text, std::size_t limit);

}  // namespace zephrin::agent
