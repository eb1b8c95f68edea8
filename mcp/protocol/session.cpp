/*
 * Turns request params into either a session or a stateless revision, keeping no state between
 * calls. open_session validates initialize and returns the reply together with the session it
 * opens. For a request's envelope, request_meta extracts it and stateless_revision decides: a
 * revision, no value, or an error. discover_result passes its answer through stamp_stateless,
 * which adds the fields that mark a stateless result.
 */
#include "mcp/protocol/session.h"

#include <fmt/format.h>

#include <algorithm>

namespace zephrin::mcp {

namespace {

std::unexpected<jsonrpc::Error> invalid_params(std::string message, std::optional<Json> data = std::nullopt) {
  return std::unexpected(jsonrpc::Error{jsonrpc::kInvalidParams, std::move(message), std::move(data)});
}

}  // namespace

std::expected<Opening, jsonrpc::Error> open_session(const Json& params, const ServerInfo& info) {
  if (!params.is_object())
    return invalid_params("Invalid params: initialize needs params with protocolVersion, capabilities and clientInfo");
  auto requested = params.find("protocolVersion");
  if (requested == params.end() || !requested->is_string())
    return invalid_params("Invalid params: \"protocolVersion\" must be a string");
  // Absence of either key is accepted here; a value that is present but not an object is refused.
  for (const char* key : {"capabilities", "clientInfo"}) {
    auto it = params.find(key);
    if (it != params.end() && !it->is_object())
      return invalid_params(fmt::format("Invalid params: \"{}\" must be an object", key));
  }
  std::string version = negotiate_handshake_version(requested->get<std::string>(), info.protocol_version);
  Json result = Json::object();
  result["protocolVersion"] = version;
  result["capabilities"] = to_json(info.capabilities);
  result["serverInfo"] = to_json(info.server_info);
  if (info.instructions) result["instructions"] = *info.instructions;
  // `version` was copied into the result above, so it can be moved now. The session keeps the
  // whole params and starts with `initialized` false.
  return Opening{std::move(result), Session{std::move(version), params, false}};
}

Json request_meta(const Json& params) {
  if (params.is_object()) {
    auto it = params.find("_meta");
    if (it != params.end() && it->is_object()) return *it;
  }
  return nullptr;
}

std::expected<std::optional<std::string>, jsonrpc::Error> stateless_revision(const Json& meta,
                                                                             const std::vector<std::string>& offered) {
  // No value is not an error: the caller learns that the envelope names no revision, so the
  // session's rules apply.
  if (!meta.is_object()) return std::nullopt;
  auto version_it = meta.find(std::string(kProtocolVersionKey));
  if (version_it == meta.end()) return std::nullopt;
  if (!version_it->is_string())
    return invalid_params(fmt::format("Invalid params: _meta \"{}\" must be a string", kProtocolVersionKey));
  std::string version = version_it->get<std::string>();
  // Checked before the other keys, so a client on a wrong revision learns the alternatives even if
  // its envelope is otherwise incomplete. With "A" offered and "B" named, the error data is
  // supported ["A"], requested "B".
  if (std::find(offered.begin(), offered.end(), version) == offered.end()) {
    Json data = Json::object();
    data["supported"] = offered;
    data["requested"] = version;
    return std::unexpected(jsonrpc::Error{kUnsupportedProtocolVersion,
                                          fmt::format("Unsupported protocol version: {}", version), std::move(data)});
  }
  // Stricter than the handshake: capabilities must be present, since no session holds them for
  // this request. Client info stays optional but must parse when given.
  auto caps = meta.find(std::string(kClientCapabilitiesKey));
  if (caps == meta.end())
    return invalid_params(fmt::format("Invalid params: _meta is missing \"{}\"", kClientCapabilitiesKey));
  if (!caps->is_object())
    return invalid_params(fmt::format("Invalid params: _meta \"{}\" must be an object", kClientCapabilitiesKey));
  auto info = meta.find(std::string(kClientInfoKey));
  if (info != meta.end() && !implementation_from_json(*info))
    return invalid_params(
        fmt::format("Invalid params: _meta \"{}\" must be an object with a string name and version", kClientInfoKey));
  return version;
}

Json discover_result(const ServerInfo& info) {
  Json result = Json::object();
  result["supportedVersions"] = offered_stateless_versions(info.protocol_version);
  result["capabilities"] = to_json(info.capabilities);
  if (info.instructions) result["instructions"] = *info.instructions;
  // Stamped as a list, so the answer also carries the cache fields and not just `resultType`.
  stamp_stateless(result, ResultKind::List);
  result["_meta"] = Json::object({{std::string(kServerInfoKey), to_json(info.server_info)}});
  return result;
}

void stamp_stateless(Json& result, ResultKind kind) {
  if (kind == ResultKind::List) {
    // The tool list can change at any time; a client without a subscription must ask again.
    result["ttlMs"] = 0;
    result["cacheScope"] = "private";
  }
  result["resultType"] = "complete";
}

}  // namespace zephrin::mcp
