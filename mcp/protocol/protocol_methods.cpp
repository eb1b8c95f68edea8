// The methods the protocol layer answers itself, and the empty defaults of a tools-only server.
#include "mcp/protocol/mcp_connection.h"
#include "mcp/protocol/method_table.h"
#include "mcp/protocol/session.h"
#include "mcp/protocol/subscriptions.h"

namespace zephrin::mcp {

namespace {

using Styles = MethodEntry::Styles;

void answer_initialize(McpConnection& connection, RoutedRequest routed) {
  // A session is opened once: a second initialize must not change the revision under the first.
  if (connection.session_opened()) {
    connection.refuse(
        routed.reply, routed.request.id,
        {jsonrpc::kInvalidRequest, "Invalid Request: initialize was already answered on this connection", {}});
    return;
  }
  auto opening = open_session(routed.request.params, connection.info());
  if (!opening) {
    connection.refuse(routed.reply, routed.request.id, std::move(opening.error()));
    return;
  }
  connection.open_session(std::move(opening->session));
  connection.answer(routed, std::move(opening->result));
}

void answer_ping(McpConnection& connection, RoutedRequest routed) { connection.answer(routed, Json::object()); }

void answer_discover(McpConnection& connection, RoutedRequest routed) {
  connection.answer_as_is(routed, discover_result(connection.info()));
}

void answer_listen(McpConnection& connection, RoutedRequest routed) {
  auto subscription = subscribe(routed.request.id, routed.request.params, connection.offers_tools_list_changed());
  if (!subscription) {
    connection.refuse(routed.reply, routed.request.id, std::move(subscription.error()));
    return;
  }
  connection.open_stream(routed, std::move(*subscription));
}

/// A list the server has nothing for: it declares no prompts and no resources.
MethodEntry empty_list(const char* key) {
  MethodEntry entry;
  entry.replaceable = true;
  entry.answer = [key](McpConnection& connection, RoutedRequest routed) {
    connection.answer(routed, Json::object({{key, Json::array()}}), ResultKind::List);
  };
  return entry;
}

MethodEntry empty_completion() {
  MethodEntry entry;
  entry.replaceable = true;
  entry.answer = [](McpConnection& connection, RoutedRequest routed) {
    connection.answer(routed, Json::object({{"completion", Json::object({{"values", Json::array()}})}}));
  };
  return entry;
}

}  // namespace

MethodTable MethodTable::protocol_methods() {
  MethodTable table;
  MethodEntry initialize;
  initialize.styles = Styles::Handshake;
  initialize.opens_session = true;
  initialize.in_batch = false;
  initialize.answer = &answer_initialize;
  table.add("initialize", std::move(initialize));

  MethodEntry ping;  // removed in the stateless revision
  ping.styles = Styles::Handshake;
  ping.before_session = true;
  ping.answer = &answer_ping;
  table.add("ping", std::move(ping));

  MethodEntry discover;
  discover.styles = Styles::Stateless;
  discover.answer = &answer_discover;
  table.add("server/discover", std::move(discover));

  MethodEntry listen;
  listen.styles = Styles::Stateless;
  listen.in_batch = false;  // its answer comes only when the stream ends, which would hold the batch back
  listen.answer = &answer_listen;
  table.add("subscriptions/listen", std::move(listen));

  table.add("prompts/list", empty_list("prompts"));
  table.add("resources/list", empty_list("resources"));
  table.add("resources/templates/list", empty_list("resourceTemplates"));
  table.add("completion/complete", empty_completion());
  return table;
}

}  // namespace zephrin::mcp
