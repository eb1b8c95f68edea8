// The one table of the methods a connection answers: the protocol's own and the registered ones.
// Whether a method is known, in which style and where, is read from here and nowhere else.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/jsonrpc/message.h"
#include "mcp/protocol/batch_reply.h"
#include "mcp/protocol/handlers.h"

namespace zephrin::mcp {

class McpConnection;

/// A request on its way to its method, with what routing found out about it.
struct RoutedRequest {
  jsonrpc::Request request;
  RequestStyle style = RequestStyle::Handshake;
  std::string version;  // the revision it is handled under
  Json meta;            // its `_meta`, or null
  Reply reply;
};

struct MethodEntry {
  enum class Styles { Handshake, Stateless, Both };

  /// The protocol's own methods answer at once on the reading task, so what they change is in
  /// place before the next message is read.
  using AtOnce = std::function<void(McpConnection&, RoutedRequest)>;
  /// Registered methods run in a task of their own.
  struct InTask {
    MethodHandler handler;
    ResultKind kind = ResultKind::Plain;
  };

  Styles styles = Styles::Both;
  bool opens_session = false;   // initialize: answered whatever its `_meta` says
  bool before_session = false;  // answered in the handshake style before initialize (ping)
  bool in_batch = true;         // may be a member of a batch
  bool replaceable = false;     // a default a program may register its own method over
  std::variant<AtOnce, InTask> answer;

  bool answered_in(RequestStyle style) const {
    return styles == Styles::Both || (styles == Styles::Handshake) == (style == RequestStyle::Handshake);
  }
};

class MethodTable {
 public:
  /// The protocol's own methods and the defaults of a tools-only server.
  static MethodTable protocol_methods();

  /// Adds `entry`, or replaces a replaceable one; false when `name` is taken otherwise.
  bool add(std::string name, MethodEntry entry);

  const MethodEntry* find(std::string_view name) const;

  /// The methods answered in `style`, in name order.
  std::vector<std::string> names(RequestStyle style) const;

 private:
  std::map<std::string, MethodEntry, std::less<>> entries_;
};

}  // namespace zephrin::mcp
