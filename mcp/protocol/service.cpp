/*
 * Seeds one method table with the protocol's own entries and adds a program's handlers to that
 * same table, so a name clash surfaces at registration.
 */
#include "mcp/protocol/service.h"

#include <fmt/format.h>

#include "mcp/protocol/method_table.h"

namespace zephrin::mcp {

Service::Service(std::function<ServerInfo()> info)
    : info_(std::move(info)), table_(std::make_shared<MethodTable>(MethodTable::protocol_methods())) {}

core::Result<void> Service::on_request(std::string method, MethodHandler handler, ResultKind kind) {
  MethodEntry entry;
  entry.answer = MethodEntry::InTask{std::move(handler), kind};
  // Copied first, because `method` is moved into the table and the failure message still needs it.
  std::string name = method;
  if (!table_->add(std::move(method), std::move(entry)))
    return core::fail(fmt::format("the method {} is answered already", name));
  return {};
}

void Service::on_initialized(InitializedHandler handler) { on_initialized_ = std::move(handler); }

std::vector<std::string> Service::methods(RequestStyle style) const { return table_->names(style); }

}  // namespace zephrin::mcp
