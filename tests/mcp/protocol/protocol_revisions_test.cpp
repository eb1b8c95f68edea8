#include "mcp/protocol/protocol_revisions.h"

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
  // One naming a revision older than any still speaks the oldest.
  EXPECT_EQ(offered_handshake_versions("2000-01-01"), (std::vector<std::string>{"2024-11-05"}));
}

TEST(ProtocolVersions, InitializeGetsTheClientsRevisionWhenOfferedElseTheNewestHandshakeOne) {
  struct Case {
    std::string_view requested;
    std::string_view newest;
    std::string_view answered;
  };
  const Case cases[] = {
      {"2025-11-25", "2026-07-28", "2025-11-25"}, {"2024-11-05", "2026-07-28", "2024-11-05"},
      {"2026-07-28", "2026-07-28", "2025-11-25"},  // the stateless revision has no handshake
      {"2099-01-01", "2026-07-28", "2025-11-25"}, {"not a date", "2026-07-28", "2025-11-25"},
      {"", "2026-07-28", "2025-11-25"},           {"2025-11-25", "2025-06-18", "2025-06-18"},
      {"2024-11-05", "2025-06-18", "2024-11-05"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(negotiate_handshake_version(c.requested, c.newest), c.answered) << c.requested << " / " << c.newest;
}

}  // namespace
}  // namespace zephrin::mcp
