/*
 * Checks how capping a server at one protocol revision shapes what it offers and agrees to.
 * Offered revisions are listed oldest first, with the handshake and stateless eras kept apart.
 */
#include "mcp/protocol/versions.h"

#include <gtest/gtest.h>

namespace zephrin::mcp {
namespace {

TEST(ProtocolVersions, OfferWhatTheServersNewestRevisionAllows) {
  EXPECT_EQ(offered_handshake_versions("2026-07-28"),
            (std::vector<std::string>{"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"}));
  EXPECT_EQ(offered_stateless_versions("2026-07-28"), (std::vector<std::string>{"2026-07-28"}));
  // A server that stops at 2025-06-18 offers nothing newer in either era.
  EXPECT_EQ(offered_handshake_versions("2025-06-18"),
            (std::vector<std::string>{"2024-11-05", "2025-03-26", "2025-06-18"}));
  EXPECT_TRUE(offered_stateless_versions("2025-06-18").empty());
  // A request newer than the cap falls back to the cap, while an older one is agreed as asked.
  EXPECT_EQ(negotiate_handshake_version("2025-11-25", "2025-06-18"), "2025-06-18");
  EXPECT_EQ(negotiate_handshake_version("2024-11-05", "2025-06-18"), "2024-11-05");
}

}  // namespace
}  // namespace zephrin::mcp
