// What a program serves over MCP: its self-description and the handlers it registers for methods
// beyond the protocol's own (initialize, ping, server/discover, subscriptions/listen, which the
// protocol layer answers itself, and the empty defaults of a tools-only server, which a program may
// replace). The registered methods and the protocol's own form one table; a method that is not in
// it is answered "method not found".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "mcp/protocol/handlers.h"
#include "mcp/protocol/protocol_revisions.h"
#include "mcp/protocol/types.h"

namespace zephrin::mcp {

class MethodTable;

class Service {
 public:
  /// `info` is asked on every initialize and server/discover.
  explicit Service(std::function<ServerInfo()> info);
  Service(Service&&) = default;
  Service& operator=(Service&&) = default;

  /// Answers `method` in both styles with `handler` (params: the request's object, or null). Fails
  /// for a method the protocol answers itself and for one registered before.
  [[nodiscard]] core::Result<void> on_request(std::string method, MethodHandler handler,
                                              ResultKind kind = ResultKind::Plain);

  void on_initialized(InitializedHandler handler);

  /// The methods answered in `style`, in name order: the protocol's own and the registered ones.
  std::vector<std::string> methods(RequestStyle style) const;

  ServerInfo info() const { return info_(); }
  const MethodTable& table() const { return *table_; }
  const InitializedHandler& initialized_handler() const { return on_initialized_; }

 private:
  std::function<ServerInfo()> info_;
  std::shared_ptr<MethodTable> table_;
  InitializedHandler on_initialized_;
};

}  // namespace zephrin::mcp
