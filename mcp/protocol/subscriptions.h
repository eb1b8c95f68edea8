// Stateless notification streams: a subscriptions/listen request stays open, carries the
// notifications it was granted, and is answered only when it closes.
#pragma once

#include <expected>

#include "core/jsonrpc/error_object.h"
#include "core/jsonrpc/id.h"
#include "mcp/protocol/types.h"

namespace zephrin::mcp {

struct Subscription {
  jsonrpc::Id id;      // the listen request's id, which names the stream
  bool tools = false;  // notifications/tools/list_changed
};

/// Reads subscriptions/listen params and grants what the server can deliver: tool list changes
/// only when `tools_list_changed` is offered.
std::expected<Subscription, jsonrpc::Error> subscribe(const jsonrpc::Id& id, const Json& params,
                                                      bool tools_list_changed);

/// notifications/subscriptions/acknowledged, naming what was granted.
Json acknowledgement(const Subscription& subscription);

/// notifications/tools/list_changed on the stream.
Json tools_list_changed_on(const Subscription& subscription);

/// The stream's answer when the server closes it.
Json closing_answer(const Subscription& subscription);

}  // namespace zephrin::mcp
