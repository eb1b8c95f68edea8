// MCP protocol revisions and how a request's revision is chosen. Revisions up to 2025-11-25 open a
// session with the initialize handshake; 2026-07-28 is stateless: every request names its revision
// (and the client's capabilities) in its `_meta`.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zephrin::mcp {

/// Oldest first. Revision names are dates, so text order is time order.
inline constexpr std::array<std::string_view, 4> kHandshakeVersions = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                       "2025-11-25"};
inline constexpr std::array<std::string_view, 1> kStatelessVersions = {"2026-07-28"};

/// The one revision whose sessions take JSON-RPC batches.
inline constexpr std::string_view kBatchVersion = kHandshakeVersions[1];
/// The newest revision of either style.
inline constexpr std::string_view kNewestVersion = kStatelessVersions.back();

/// The `_meta` keys of a stateless request and of results.
inline constexpr std::string_view kProtocolVersionKey = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kClientCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kClientInfoKey = "io.modelcontextprotocol/clientInfo";
inline constexpr std::string_view kServerInfoKey = "io.modelcontextprotocol/serverInfo";
inline constexpr std::string_view kSubscriptionIdKey = "io.modelcontextprotocol/subscriptionId";

/// The error code of a request naming a revision this server does not offer.
inline constexpr int kUnsupportedProtocolVersion = -32022;

/// How a request is spoken: in the session that the initialize handshake opened, or statelessly,
/// naming its revision in its own `_meta`. One connection can carry requests of both styles.
enum class RequestStyle { Handshake, Stateless };

/// The revisions of each style a server offers when `newest` is the newest revision it names.
std::vector<std::string> offered_handshake_versions(std::string_view newest);
std::vector<std::string> offered_stateless_versions(std::string_view newest);

/// The revision an initialize answer names: the client's when offered, else the newest offered
/// handshake revision (a client asking for a stateless revision by initialize gets that one too).
std::string negotiate_handshake_version(std::string_view requested, std::string_view newest);

}  // namespace zephrin::mcp
