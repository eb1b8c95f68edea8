// A small MCP server on stdin/stdout built on the protocol library, for the client tests. Its tools
// have input and output schemas; some wait (for a gate or for their cancellation) so tests can make
// calls overlap and answer out of order without timing. With TOY_EVENTS set, cancellations and
// initialized notifications are appended to that file as they happen.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "core/async/event.h"
#include "core/async/runtime.h"
#include "mcp/protocol/serve.h"
#include "mcp/protocol/tools.h"

namespace zephrin::mcp {
namespace {

using core::async::awaitable;

// Both lists are closed: additionalProperties is false, so a call or result carrying an unlisted
// key does not match its schema. Callers with nothing to declare pass Json::object() and
// Json::array() explicitly, which keeps "properties" an object and "required" an array instead of
// null.
Json object_schema(Json properties, Json required) {
  return Json{{"type", "object"},
              {"properties", std::move(properties)},
              {"required", std::move(required)},
              {"additionalProperties", false}};
}

Json string_prop() { return Json{{"type", "string"}}; }

// Opens and closes the file for each line, so an event has left this process's buffers by the time
// the call returns and a test can read it at once. An unset or empty TOY_EVENTS turns recording
// off.
void append_event(const std::string& line) {
  const char* path = std::getenv("TOY_EVENTS");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

// Gives the same value twice, as compact text and as structured content. The dump has to come
// first, because the move on the later line empties `value`.
CallToolResult structured(Json value) {
  CallToolResult r;
  r.content.push_back(TextContent{value.dump()});
  r.structured_content = std::move(value);
  return r;
}

// Calls may overlap, so state shared between them is either atomic (the flag and the counters) or
// reached under mutex_ (the gates and the peer). No method holds that mutex across a co_await.
class ToyServer {
 public:
  ServerInfo get_info() const {
    ServerInfo info;
    info.protocol_version = "2026-07-28";
    // Announces that the tool list can change, which toggle_bonus then makes true by adding or
    // removing a tool and notifying the client.
    info.capabilities.tools = ToolsCapability{.list_changed = true};
    info.server_info = Implementation{"toy-server", "1.2.3"};
    info.instructions = "A toy server for protocol tests.";
    return info;
  }

  // Builds the whole list afresh on each call and ignores the paging parameters, so the answer
  // reflects bonus_ as it is at that moment.
  awaitable<ListToolsResult> list_tools(ListToolsParams, RequestContext) {
    ListToolsResult result;
    auto tool = [&](std::string name, std::string description, Json input, Json output, bool read_only) {
      Tool t;
      t.name = std::move(name);
      t.description = std::move(description);
      t.input_schema = std::move(input);
      t.output_schema = std::move(output);
      t.annotations.emplace();
      t.annotations->read_only_hint = read_only;
      result.tools.push_back(std::move(t));
    };
    Json number = Json{{"type", "number"}};
    tool("add", "Adds two numbers.", object_schema({{"a", number}, {"b", number}}, {"a", "b"}),
         object_schema({{"sum", number}}, {"sum"}), true);
    tool(
        "echo", "Echoes a text with its length in bytes.", object_schema({{"text", string_prop()}}, {"text"}),
        object_schema({{"text", string_prop()}, {"length", {{"type", "integer"}, {"minimum", 0}}}}, {"text", "length"}),
        true);
    tool("wait_for_cancel", "Waits until the call is cancelled.", object_schema({{"tag", string_prop()}}, {"tag"}),
         object_schema({{"tag", string_prop()}}, {"tag"}), true);
    tool("wait_gate", "Waits until open_gate opens the named gate.", object_schema({{"gate", string_prop()}}, {"gate"}),
         object_schema({{"gate", string_prop()}}, {"gate"}), true);
    tool("open_gate", "Opens a gate.", object_schema({{"gate", string_prop()}}, {"gate"}),
         object_schema({{"gate", string_prop()}}, {"gate"}), false);
    tool("toggle_bonus", "Adds or removes the bonus tool and tells the client.",
         object_schema(Json::object(), Json::array()), object_schema({{"bonus", {{"type", "boolean"}}}}, {"bonus"}),
         false);
    tool("whoami", "Tells how the server sees this request.", object_schema(Json::object(), Json::array()),
         object_schema({{"era", string_prop()},
                        {"protocolVersion", string_prop()},
                        {"client", {{"type", Json::array({"string", "null"})}}}},
                       {"era", "protocolVersion", "client"}),
         true);
    tool("stats", "Counts what the server has seen.", object_schema(Json::object(), Json::array()),
         object_schema({{"cancelled", {{"type", "integer"}}}, {"initialized", {{"type", "integer"}}}},
                       {"cancelled", "initialized"}),
         true);
    tool("fail", "Always fails as a tool.", object_schema(Json::object(), Json::array()),
         object_schema(Json::object(), Json::array()), true);
    tool("throw", "Throws instead of answering; `after_wait` first lets the call wait once.",
         object_schema({{"what", {{"type", "string"}, {"enum", {"std", "memory", "other"}}}},
                        {"after_wait", {{"type", "boolean"}}}},
                       {"what"}),
         object_schema(Json::object(), Json::array()), true);
    if (bonus_.load()) {
      tool("bonus", "Only listed after toggle_bonus.", object_schema(Json::object(), Json::array()),
           object_schema({{"ok", {{"type", "boolean"}}}}, {"ok"}), true);
    }
    co_return result;
  }

  // The four tools handled here are coroutines that may suspend; the other names go to
  // answer_at_once, which also turns down unknown ones. An exception from throw_instead is not
  // caught here, so it leaves through this coroutine into the library.
  awaitable<CallToolOutcome> call_tool(CallToolParams params, RequestContext context) {
    if (params.name == "wait_for_cancel") co_return co_await wait_for_cancel(text_arg(params, "tag"), context);
    if (params.name == "wait_gate") co_return co_await wait_gate(text_arg(params, "gate"), context);
    if (params.name == "toggle_bonus") co_return co_await toggle_bonus();
    if (params.name == "throw") co_return co_await throw_instead(params);
    co_return answer_at_once(params, context);
  }

  // Keeps the peer for toggle_bonus, which has no other way to reach the client. A later call
  // replaces the earlier peer, while the counter goes on adding up.
  awaitable<void> on_initialized(InitializedContext context) {
    ++initialized_;
    append_event(context.style == RequestStyle::Stateless ? "initialized stateless" : "initialized handshake");
    std::lock_guard lock(mutex_);
    peer_ = std::move(context.peer);
    co_return;
  }

  /// The peer holds the connection, which holds the service, which holds this server: it is let go
  /// once the service has ended, as zephrin_mcp does, or none of them is ever freed.
  void forget_peer() {
    std::lock_guard lock(mutex_);
    peer_.reset();
  }

 private:
  // A missing key, a value that is not a string and arguments that are not an object all read as
  // "". A gate call without a name therefore uses the gate named "".
  static std::string text_arg(const CallToolParams& params, const char* key) {
    const Json& args = params.arguments;
    return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : "";
  }

  CallToolOutcome answer_at_once(const CallToolParams& params, const RequestContext& context) {
    const Json& args = params.arguments;
    // An absent operand counts as 0.0, so {"a": 2} gives a sum of 2.0.
    if (params.name == "add") return structured({{"sum", args.value("a", 0.0) + args.value("b", 0.0)}});
    if (params.name == "echo") {
      // size() counts bytes, not characters: a text of one two-byte UTF-8 letter gives length 2.
      auto text = text_arg(params, "text");
      return structured({{"text", text}, {"length", text.size()}});
    }
    if (params.name == "open_gate") {
      auto name = text_arg(params, "gate");
      // Works on a copy of the event, and relies on copies sharing one state to release the calls
      // waiting in wait_gate.
      gate_named(name).set();
      return structured({{"gate", name}});
    }
    if (params.name == "whoami") return whoami(context);
    if (params.name == "stats")
      return structured({{"cancelled", cancelled_.load()}, {"initialized", initialized_.load()}});
    // Failure reported as a result: the call itself succeeds and is_error marks the tool's
    // outcome. The unknown-tool branch at the end fails as a JSON-RPC error instead, so a client
    // test can tell the two apart.
    if (params.name == "fail") {
      CallToolResult r;
      r.content.push_back(TextContent{"the tool failed on purpose"});
      r.is_error = true;
      return r;
    }
    // With the bonus off, the name falls through to the unknown-tool error, which keeps calls in
    // step with what list_tools shows.
    if (params.name == "bonus" && bonus_.load()) return structured({{"ok", true}});
    return std::unexpected(jsonrpc::Error{jsonrpc::kInvalidParams, fmt::format("unknown tool '{}'", params.name), {}});
  }

  // Looks for the client's name in the request's own metadata first, and in the initialize
  // parameters only if the metadata lacks the key and the context does not expect client info per
  // request. A key that is present but unreadable gives null, without falling back to the
  // handshake.
  static CallToolResult whoami(const RequestContext& context) {
    Json client = nullptr;
    const std::string key(kClientInfoKey);
    if (context.meta.is_object() && context.meta.contains(key)) {
      if (auto info = implementation_from_json(context.meta[key])) client = info->name;
    } else if (!context.client_info_per_request() && context.initialize_params) {
      if (auto info = implementation_from_json(context.initialize_params->value("clientInfo", Json())))
        client = info->name;
    }
    return structured({{"era", context.style == RequestStyle::Stateless ? "stateless" : "handshake"},
                       {"protocolVersion", context.protocol_version},
                       {"client", client}});
  }

  // Takes the tag and context by value so that the coroutine frame owns them while it is
  // suspended. The registration is a local for the same reason: it spans the whole wait.
  awaitable<CallToolOutcome> wait_for_cancel(std::string tag, RequestContext context) {
    // Recorded in the cancelling thread itself, before the server reads its next line.
    auto registration = context.cancellation.on_cancel([this, tag] {
      ++cancelled_;
      append_event("cancelled " + tag);
    });
    co_await context.cancellation.cancelled();
    CallToolResult r;
    r.content.push_back(TextContent{"cancelled"});
    r.is_error = true;
    co_return r;
  }

  // Cancellation sets the gate, so a cancelled call leaves by the same path as an opened one and
  // returns the same result. Gates are shared by name, which means this also releases other calls
  // waiting on that name; calls that must end separately need different gate names.
  awaitable<CallToolOutcome> wait_gate(std::string name, RequestContext context) {
    auto gate = gate_named(name);
    auto registration = context.cancellation.on_cancel([gate] { gate.set(); });
    co_await gate.wait();
    co_return structured({{"gate", name}});
  }

  /// A failure inside the request's task: a std::exception or anything else, thrown before or
  /// after the task's first wait.
  static awaitable<CallToolOutcome> throw_instead(CallToolParams params) {
    // The short timer forces a real suspension, so the throw happens when the task is resumed
    // rather than during its first run.
    if (params.arguments.value("after_wait", false)) {
      core::async::asio::steady_timer timer(co_await core::async::asio::this_coro::executor);
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(core::async::use_awaitable);
    }
    if (text_arg(params, "what") == "std") throw std::runtime_error("the tool broke");
    if (text_arg(params, "what") == "memory") throw std::bad_alloc();
    // Reached for "other" and for any unrecognised text. An int is not a std::exception, so a
    // handler that catches only that type misses it.
    throw 42;
  }

  // The flag is stored before the notification goes out, so a client that lists the tools again on
  // receiving it already sees the new list.
  awaitable<CallToolOutcome> toggle_bonus() {
    bool now = !bonus_.load();
    bonus_.store(now);
    // The peer is copied under the lock and used after the lock is released. A std::mutex must be
    // unlocked by the thread that locked it, and a coroutine may resume on another one after a
    // co_await.
    std::optional<Peer> peer;
    {
      std::lock_guard lock(mutex_);
      peer = peer_;
    }
    // The outcome of the send is dropped on purpose: without a peer, or with a failed send, the
    // flag has still changed and the tool reports it.
    if (peer) (void)co_await peer->notify_tools_list_changed();
    co_return structured({{"bonus", now}});
  }

  // The map creates a gate on first use, so the waiter and the opener may arrive in either order.
  // Returning a copy means the lock is not held while a caller waits.
  core::async::Event gate_named(const std::string& name) {
    std::lock_guard lock(mutex_);
    return gates_[name];
  }

  std::mutex mutex_;
  std::map<std::string, core::async::Event> gates_;
  std::optional<Peer> peer_;
  std::atomic<bool> bonus_{false};
  std::atomic<int> cancelled_{0};
  std::atomic<int> initialized_{0};
};

// Each handler captures the shared_ptr by value, so the service keeps the server alive for as long
// as it may call it. A failed registration aborts, as the helper would have no tools to offer.
Service toy_service(std::shared_ptr<ToyServer> toy) {
  Service service([toy] { return toy->get_info(); });
  auto tools = register_tools(
      service,
      [toy](ListToolsParams params, RequestContext context) {
        return toy->list_tools(std::move(params), std::move(context));
      },
      [toy](CallToolParams params, RequestContext context) {
        return toy->call_tool(std::move(params), std::move(context));
      });
  if (!tools) std::abort();
  service.on_initialized([toy](InitializedContext context) { return toy->on_initialized(std::move(context)); });
  return service;
}

// The result becomes the exit code: 1 when the transport cannot be set up or the connection ends
// with an error, 0 otherwise. The local `toy` is kept so that forget_peer can be called once
// wait() has returned.
awaitable<int> run() {
  auto executor = co_await core::async::asio::this_coro::executor;
  auto transport = Transport::stdio(executor);
  if (!transport) co_return 1;
  auto toy = std::make_shared<ToyServer>();
  auto running = co_await serve(toy_service(toy), std::move(*transport));
  if (!running) co_return 0;  // the input ended before any request: nothing to do
  auto end = co_await running->wait();
  toy->forget_peer();
  co_return end ? 0 : 1;
}

}  // namespace
}  // namespace zephrin::mcp

// With SIGPIPE ignored, writing to a client that has gone away comes back as an error the
// transport can handle, instead of killing the process.
int main() {
  ::signal(SIGPIPE, SIG_IGN);
  zephrin::core::async::Runtime runtime;
  return runtime.block_on(zephrin::mcp::run());
}
