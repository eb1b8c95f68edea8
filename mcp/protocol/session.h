// The two styles a connection can speak. The handshake style opens a session with initialize, and its
// requests belong to that session; a stateless request names its revision and the client's
// capabilities in its own `_meta`. These are the pure steps of both: reading initialize and a
// request's `_meta`, and marking stateless results.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/jsonrpc/error_object.h"
#include "mcp/protocol/handlers.h"
#include "mcp/protocol/types.h"

namespace zephrin::mcp {

/// What initialize opened.
struct Session {
  std::string version;       // the negotiated revision
  Json initialize_params;    // as the client sent them
  bool initialized = false;  // notifications/initialized has come
};

/// An answered initialize: its result and the session it opens.
struct Opening {
  Json result;
  Session session;
};

/// Answers initialize from its params and the server's information; Invalid Params when the
/// params are not what initialize needs.
std::expected<Opening, jsonrpc::Error> open_session(const Json& params, const ServerInfo& info);

/// The request's `_meta` object, or null.
Json request_meta(const Json& params);

/// The revision a stateless request names in `meta`, checked against the revisions `offered`;
/// nothing when `meta` names none (the request belongs to the session); an error for a revision
/// not offered or an envelope that lacks what the stateless style requires.
std::expected<std::optional<std::string>, jsonrpc::Error> stateless_revision(const Json& meta,
                                                                             const std::vector<std::string>& offered);

/// The result of server/discover.
Json discover_result(const ServerInfo& info);

/// Marks a result of the stateless style.
void stamp_stateless(Json& result, ResultKind kind);

}  // namespace zephrin::mcp
