// The server library in process, over a pipe pair, for what a program sees of it: registering
// methods, the service's own token, the peer after the end, failing handlers, and an input that
// ends at once.
#include "mcp/protocol/serve.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/async/runtime.h"
#include "core/platform/fd.h"
#include "mcp/protocol/tools.h"
#include "tests/support/log_capture.h"

namespace zephrin::mcp {
namespace {

using core::async::awaitable;

ServerInfo test_info() {
  ServerInfo info;
  info.protocol_version = "2026-07-28";
  info.capabilities.tools = ToolsCapability{.list_changed = true};
  info.server_info = Implementation{"in-process", "0"};
  return info;
}

/// tools/list throws; the client's readiness throws what `ready_throws` names.
Service throwing_service(std::string ready_throws = "") {
  Service service(test_info);
  auto tools = register_tools(
      service,
      [](ListToolsParams, RequestContext) -> awaitable<ListToolsResult> {
        throw std::runtime_error("the list is broken");
        co_return ListToolsResult{};
      },
      [](CallToolParams, RequestContext) -> awaitable<CallToolOutcome> { co_return CallToolResult{}; });
  EXPECT_TRUE(tools);
  service.on_initialized([ready_throws](InitializedContext) -> awaitable<void> {
    if (ready_throws == "std") throw std::runtime_error("the readiness handler broke");
    if (ready_throws == "other") throw 7;
    co_return;
  });
  return service;
}

/// The client's end: blocking line writes and reads on the two pipes.
struct Client {
  int out;
  int in;
  std::string buffer;
  void send(const std::string& line) {
    std::string bytes = line + "\n";
    ASSERT_EQ(::write(out, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  Json next() {
    for (;;) {
      auto nl = buffer.find('\n');
      if (nl != std::string::npos) {
        Json j = Json::parse(buffer.substr(0, nl));
        buffer.erase(0, nl + 1);
        return j;
      }
      // A server that stopped answering fails the test instead of hanging it.
      pollfd p{in, POLLIN, 0};
      if (::poll(&p, 1, 30'000) <= 0) return nullptr;
      char chunk[4096];
      ssize_t n = ::read(in, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
};

core::platform::Pipe pipe_or_die() {
  auto pipe = core::platform::make_pipe();
  if (!pipe) throw std::runtime_error(pipe.error().text());
  return std::move(*pipe);
}

struct Served {
  core::async::Runtime runtime{4};
  core::platform::Pipe to_server = pipe_or_die();
  core::platform::Pipe to_client = pipe_or_die();
  Client client{to_server.write.get(), to_client.read.get(), {}};
  std::size_t max_line_bytes = kDefaultMaxLineBytes;

  Transport transport() {
    return Transport::from_fds(runtime.executor(), to_server.read.release(), to_client.write.release(), max_line_bytes);
  }

  /// Serves `service` until it ends; its end reason comes from the future.
  std::future<core::Result<QuitReason>> start(Service service, ServeOptions options = {},
                                              std::promise<Peer>* peer = nullptr) {
    auto ended = std::make_shared<std::promise<core::Result<QuitReason>>>();
    auto future = ended->get_future();
    core::async::asio::co_spawn(
        runtime.executor(),
        [this, service = std::move(service), options, peer, ended]() mutable -> awaitable<void> {
          auto opening = serve(std::move(service), transport(), options);
          auto running = co_await std::move(opening);
          if (!running) {
            ended->set_value(std::unexpected(running.error()));
            co_return;
          }
          if (peer) peer->set_value(running->peer());
          ended->set_value(co_await running->wait());
        },
        core::async::asio::detached);
    return future;
  }
};

/// The service's end reason, or a failure when it has not ended within half a minute.
core::Result<QuitReason> end_of(std::future<core::Result<QuitReason>>& ended) {
  if (ended.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    return core::fail("the service did not end");
  return ended.get();
}

const std::string kStatelessMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

TEST(McpServiceRegistration, OneTableHoldsTheProtocolsMethodsAndTheProgramsOwn) {
  Service service(test_info);
  auto own = [](Json, RequestContext) -> awaitable<MethodOutcome> { co_return Json::object(); };
  // The protocol's own methods are not the program's to answer.
  for (const char* method : {"initialize", "ping", "server/discover", "subscriptions/listen"})
    EXPECT_FALSE(service.on_request(method, own)) << method;
  // A default of a tools-only server may be replaced once; a new method added once.
  EXPECT_TRUE(service.on_request("prompts/list", own, ResultKind::List));
  EXPECT_FALSE(service.on_request("prompts/list", own));
  EXPECT_TRUE(service.on_request("tools/list", own, ResultKind::List));
  auto twice = service.on_request("tools/list", own);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text(), "the method tools/list is answered already");

  EXPECT_EQ(service.methods(RequestStyle::Handshake),
            (std::vector<std::string>{"completion/complete", "initialize", "ping", "prompts/list", "resources/list",
                                      "resources/templates/list", "tools/list"}));
  EXPECT_EQ(
      service.methods(RequestStyle::Stateless),
      (std::vector<std::string>{"completion/complete", "prompts/list", "resources/list", "resources/templates/list",
                                "server/discover", "subscriptions/listen", "tools/list"}));
}

TEST(McpServiceRegistration, ARegisteredMethodAnswersInBothErasWithItsResultMarked) {
  Served s;
  Service service(test_info);
  ASSERT_TRUE(service.on_request(
      "custom/echo",
      [](Json params, RequestContext context) -> awaitable<MethodOutcome> {
        if (params.is_object() && params.contains("fail"))
          co_return std::unexpected(jsonrpc::Error{-32001, "asked to fail", Json{{"why", "test"}}});
        co_return Json{{"era", context.style == RequestStyle::Stateless ? "stateless" : "handshake"}};
      },
      ResultKind::List));
  auto ended = s.start(std::move(service));
  s.client.send(R"({"jsonrpc":"2.0","id":1,"method":"custom/echo","params":{)" + kStatelessMeta + "}}");
  EXPECT_EQ(s.client.next()["result"],
            Json::parse(R"({"era":"stateless","ttlMs":0,"cacheScope":"private","resultType":"complete"})"));
  s.client.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  EXPECT_EQ(s.client.next()["result"]["protocolVersion"], "2025-11-25");
  s.client.send(R"({"jsonrpc":"2.0","id":2,"method":"custom/echo"})");
  EXPECT_EQ(s.client.next()["result"], Json::parse(R"({"era":"handshake"})"));
  s.client.send(R"({"jsonrpc":"2.0","id":3,"method":"custom/echo","params":{"fail":true}})");
  EXPECT_EQ(s.client.next()["error"],
            Json::parse(R"({"code":-32001,"message":"asked to fail","data":{"why":"test"}})"));
  s.to_server.write.reset();
  EXPECT_EQ(end_of(ended), QuitReason::Closed);
}

// A line is answered under the id its top level carries, by the same rule whether it is read whole
// or refused as longer than the cap: each line goes to a server that reads it and, padded with
// white space past the cap, to one that refuses it.
TEST(McpService, AnOverLongLineIsRefusedUnderTheIdItWouldBeAnsweredUnder) {
  constexpr std::size_t kCap = 8192;
  const std::string ping = R"("jsonrpc":"2.0","method":"ping")";
  const auto with_id = [&](const std::string& id) { return "{" + ping + R"(,"id":)" + id + "}"; };
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  struct Case {
    std::string line;
    Json id;
  };
  const Case cases[] = {
      {"{" + ping + R"(,"id":7,"params":{"x":"\ud800"}})", 7},
      {"{" + ping + R"(,"id":7,"params":{"x":"\udc00\ud800\u0041"}})", 7},
      {with_id('"' + std::string(255, 's') + '"'), std::string(255, 's')},
      {with_id('"' + std::string(4096, 's') + '"'), std::string(4096, 's')},
      {with_id('"' + std::string(kCap - 100, 's') + '"'), std::string(kCap - 100, 's')},
      {with_id(R"("a\"b\\c\u00e9\ud83d\ude00\/\n")"), "a\"b\\c\xC3\xA9\xF0\x9F\x98\x80/\n"},
      {with_id(R"("x\udc00")"), "x\xEF\xBF\xBD"},
      {with_id("1 2"), nullptr},
      {"\xEF\xBB\xBF" + with_id("8"), 8},
      {"\xEF\xBB" + with_id("8"), nullptr},
      {R"({"jsonrpc":"2.0","params":{"a":[1,2],"id":5},"method":"ping","id":9})", 9},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":1,"id":5}})", 1},
      {R"({"jsonrpc":"2.0","params":{"a":1,"id":5},"x":"y,z"})", nullptr},
      {R"({"jsonrpc":"2.0","params":{"a":{"b":1,"id":5}}})", nullptr},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","id":2})", 2},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","id":null})", nullptr},
      {R"({"jsonrpc":"2.0","\u0069d":"escaped","method":"ping"})", "escaped"},
      {R"(  { "id" : 13 , "jsonrpc" : "2.0" , "method" : "ping" }  )", 13},
      {R"({"jsonrpc":"2.0","id":14})", 14},
      {with_id("-12"), -12},
      {with_id("18446744073709551615"), Json::parse("18446744073709551615")},
      {with_id("99999999999999999999"), nullptr},
      {with_id("1.5"), nullptr},
      {with_id("1e3"), nullptr},
      {with_id("-0"), nullptr},
      {with_id("null"), nullptr},
      {with_id("true"), nullptr},
      {with_id("[3]"), nullptr},
      {"[" + with_id("15") + "]", nullptr},
      {"{" + ping + R"(,"id":11,"params":{"a":)" + deep + "}}", 11},
      {"\xEF\xBB\xBF{" + ping + R"(,"params":{"a":)" + deep + R"(},"id":12})", 12},
      // not one JSON text: no id can be trusted
      {"{" + ping + R"(,"id":3,})", nullptr},
      {"{" + ping + R"(,"id":3,"params":{"a":")" + "\xff" + R"("}})", nullptr},
      {"{" + ping + R"(,"id":3,"params":{"a":")" + "\xED\xA0\x80" + R"("}})", nullptr},
      {"{" + ping + R"(,"id":3,"params":{"a":"tab)" + "\t" + R"(here"}})", nullptr},
      {"{" + ping + R"(,"id":3,"params":{"a":"\x"}})", nullptr},
      {"{" + ping + R"(,"id":3,"params":{"a":"\u12g4"}})", nullptr},
      {"{" + ping + R"(,"id":3,"params":{"a":01}})", nullptr},
      {"{" + ping + R"(,"id":3,"params":{"a":1.}})", nullptr},
      {"{" + ping + R"(,"id":3,"params":{"a":tru}})", nullptr},
      {"{" + ping + R"(,"id":3,"params":[1,}})", nullptr},
      {"{" + ping + R"(,"id":3,"params":[}]})", nullptr},
      {"{" + ping + R"(,"id":3} x)", nullptr},
      {"{" + ping + R"(,"id":3} {})", nullptr},
      {"{" + ping + R"(,"id":3,"params":{"a":1})", nullptr},
      {"{" + ping + std::string(R"(,"id":3,"params":{"a":1}})") + '\0', nullptr},
      {"{" + ping + R"(,"id":3,"params":{"a" 1}})", nullptr},
  };
  Served reads;
  Served refuses;
  refuses.max_line_bytes = kCap;
  auto read_ended = reads.start(Service(test_info));
  auto refused_ended = refuses.start(Service(test_info));
  for (Served* s : {&reads, &refuses}) {
    s->client.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
    ASSERT_EQ(s->client.next()["result"]["protocolVersion"], "2025-11-25");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line.substr(0, 120)));
    reads.client.send(c.line);
    const Json read = reads.client.next();
    ASSERT_TRUE(read.is_object());
    EXPECT_EQ(core::json::to_text(read["id"]), core::json::to_text(c.id)) << "read whole: " << read.dump();
    std::string padded = c.line;
    padded.resize(std::max(padded.size(), kCap + 1), ' ');
    refuses.client.send(padded);
    const Json refused = refuses.client.next();
    ASSERT_TRUE(refused.is_object());
    EXPECT_EQ(core::json::to_text(refused["id"]), core::json::to_text(c.id)) << "refused: " << refused.dump();
    EXPECT_EQ(refused["error"]["message"], "Parse error: the line is longer than 8192 bytes");
  }
  reads.to_server.write.reset();
  refuses.to_server.write.reset();
  EXPECT_EQ(end_of(read_ended), QuitReason::Closed);
  EXPECT_EQ(end_of(refused_ended), QuitReason::Closed);
}

TEST(McpService, ItsOwnTokenEndsItCancelledAndClosesSubscriptionsGracefully) {
  Served s;
  ServeOptions options;
  core::async::CancellationToken token;
  options.cancellation = token;
  std::promise<Peer> peer;
  auto ended = s.start(throwing_service(), options, &peer);
  s.client.send(R"({"jsonrpc":"2.0","id":"l","method":"subscriptions/listen","params":{)" + kStatelessMeta +
                R"(,"notifications":{"toolsListChanged":true}}})");
  EXPECT_EQ(s.client.next()["method"], "notifications/subscriptions/acknowledged");
  // A handler that throws is answered as an internal error; the service goes on.
  s.client.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{)" + kStatelessMeta + "}}");
  EXPECT_EQ(s.client.next()["error"], Json::parse(R"({"code":-32603,"message":"Internal error"})"));

  Peer p = peer.get_future().get();
  EXPECT_TRUE(s.runtime.block_on(p.notify_tools_list_changed()));
  EXPECT_EQ(s.client.next()["params"]["_meta"]["io.modelcontextprotocol/subscriptionId"], "l");

  token.cancel();
  auto reason = end_of(ended);
  ASSERT_TRUE(reason);
  EXPECT_EQ(*reason, QuitReason::Cancelled);
  EXPECT_EQ(to_string(*reason), "Cancelled");
  Json closing = s.client.next();
  EXPECT_EQ(closing, Json::parse(R"({"jsonrpc":"2.0","id":"l","result":{"_meta":)"
                                 R"({"io.modelcontextprotocol/subscriptionId":"l"},"resultType":"complete"}})"));
  // A peer kept past the end reports the closed connection instead of writing.
  auto late = s.runtime.block_on(p.notify_tools_list_changed());
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().text().find("closed"), std::string::npos);
}

TEST(McpService, AnExceptionInTheReadinessHandlerIsLoggedAndServingGoesOn) {
  for (const char* what : {"std", "other"}) {
    SCOPED_TRACE(what);
    auto& log = test::LogCapture::instance();
    log.take();
    Served s;
    auto ended = s.start(throwing_service(what));
    s.client.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
    EXPECT_TRUE(s.client.next()["result"].is_object());
    s.client.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    s.client.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    EXPECT_EQ(s.client.next()["id"], 1) << "the service stopped after the handler threw";
    s.to_server.write.reset();
    EXPECT_EQ(end_of(ended), QuitReason::Closed);
    auto events = log.take();
    auto failed = std::find_if(events.begin(), events.end(),
                               [](const auto& e) { return e.message == "initialized handler failed"; });
    ASSERT_NE(failed, events.end()) << "the exception was not logged";
    EXPECT_EQ(failed->level, core::log::Level::Warn);
    EXPECT_EQ(failed->target, "zephrin_mcp::protocol");
  }
}

TEST(McpService, InputEndingBeforeTheFirstRequestFailsTheOpening) {
  Served s;
  s.to_server.write.reset();
  auto opened = s.runtime.block_on([&]() -> awaitable<core::Result<RunningService>> {
    auto opening = serve(throwing_service(), s.transport());
    co_return co_await std::move(opening);
  }());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "the client closed the connection before its first request (initialize)");
}

}  // namespace
}  // namespace zephrin::mcp
