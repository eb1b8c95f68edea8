/*
 * Builds the messages of one subscription stream, from its request to its closing answer.
 * subscribe checks the filter and records the request id with what was granted. The other
 * functions only read that record, and each puts the id in `_meta` so the client can tell which
 * stream a message belongs to.
 */
#include "mcp/protocol/subscriptions.h"

#include "core/jsonrpc/message.h"
#include "mcp/protocol/protocol_revisions.h"

namespace zephrin::mcp {

namespace {

Json stream_meta(const Subscription& subscription) {
  return Json::object({{std::string(kSubscriptionIdKey), subscription.id.value}});
}

}  // namespace

std::expected<Subscription, jsonrpc::Error> subscribe(const jsonrpc::Id& id, const Json& params,
                                                      bool tools_list_changed) {
  auto filter = params.is_object() ? params.find("notifications") : params.end();
  // The object test is repeated first so that `filter` is dereferenced only when it came from a
  // real lookup.
  if (!params.is_object() || filter == params.end() || !filter->is_object())
    return std::unexpected(
        jsonrpc::Error{jsonrpc::kInvalidParams, "Invalid params: \"notifications\" must be an object", {}});
  auto tools = filter->find("toolsListChanged");
  bool wants_tools = tools != filter->end() && tools->is_boolean() && tools->get<bool>();
  // Granted only if the client asked and the server offers it. Asking for true while
  // `tools_list_changed` is false still subscribes, and the acknowledgement then lists an empty
  // `notifications` object.
  return Subscription{id, wants_tools && tools_list_changed};
}

Json acknowledgement(const Subscription& subscription) {
  Json granted = Json::object();
  if (subscription.tools) granted["toolsListChanged"] = true;
  Json params = Json::object();
  params["_meta"] = stream_meta(subscription);
  params["notifications"] = std::move(granted);
  return jsonrpc::to_json(jsonrpc::Notification{"notifications/subscriptions/acknowledged", std::move(params)});
}

Json tools_list_changed_on(const Subscription& subscription) {
  return jsonrpc::to_json(
      jsonrpc::Notification{"notifications/tools/list_changed", Json::object({{"_meta", stream_meta(subscription)}})});
}

// Answers the request that opened the stream, so the response reuses its id.
Json closing_answer(const Subscription& subscription) {
  Json result = Json::object();
  result["_meta"] = stream_meta(subscription);
  result["resultType"] = "complete";
  return jsonrpc::to_json(jsonrpc::Response{subscription.id, std::move(result)});
}

}  // namespace zephrin::mcp
