/*
 * Chooses which revisions a server offers by comparing date strings with its newest one, and which
 * of them an initialize answer names.
 */
#include "mcp/protocol/protocol_revisions.h"

#include <algorithm>

namespace zephrin::mcp {

namespace {

template <std::size_t N>
std::vector<std::string> up_to(const std::array<std::string_view, N>& all, std::string_view newest) {
  std::vector<std::string> out;
  for (auto v : all)
    if (v <= newest) out.emplace_back(v);
  return out;
}

}  // namespace

std::vector<std::string> offered_handshake_versions(std::string_view newest) {
  // With newest "2025-06-18" the first three handshake revisions stay; "2025-11-25" compares
  // greater and is dropped.
  auto offered = up_to(kHandshakeVersions, newest);
  // A server naming a revision older than every one we know still speaks the oldest.
  if (offered.empty()) offered.emplace_back(kHandshakeVersions.front());
  return offered;
}

std::vector<std::string> offered_stateless_versions(std::string_view newest) {
  return up_to(kStatelessVersions, newest);
}

std::string negotiate_handshake_version(std::string_view requested, std::string_view newest) {
  auto offered = offered_handshake_versions(newest);
  if (std::find(offered.begin(), offered.end(), requested) != offered.end()) return std::string(requested);
  // The list has at least one entry, so back() is valid.
  return offered.back();
}

}  // namespace zephrin::mcp
