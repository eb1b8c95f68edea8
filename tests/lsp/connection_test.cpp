#include "lsp/connection.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "lsp/framing.h"
#include "tests/lsp/lsp_test_support.h"

namespace zephrin::lsp {
namespace {

using namespace std::chrono_literals;
using test::BytePipe;

/// Throws from both entry points, as a handler with a fault in it would.
class ThrowingHandler : public ServerMessageHandler {
 public:
  ServerAnswer handle_server_request(const std::string& method, Json) override {
    throw std::runtime_error("request " + method);
  }
  void handle_server_notification(const std::string& method, Json) override {
    throw std::runtime_error("notification " + method);
  }
};

TEST(LspConnection, AThrowingHandlerDoesNotEndTheReader) {
  BytePipe to_server;    // what the client writes; nobody reads it, the pipe holds it
  BytePipe from_server;  // what the "server" says
  const auto answer = test::run_async([&]() -> core::async::awaitable<RequestResult> {
    const auto executor = co_await core::async::asio::this_coro::executor;
    auto [connection, frames] = make_lsp_connection();
    core::async::asio::co_spawn(executor, lsp_writer_task(connection, std::move(frames), std::move(to_server.write)),
                                core::async::asio::detached);
    core::async::asio::co_spawn(
        executor, lsp_reader_task(connection, std::move(from_server.read), std::make_shared<ThrowingHandler>()),
        core::async::asio::detached);
    // Both of the server's own messages make the handler throw; the answer to our request, id 1,
    // comes after them and must still reach us.
    from_server.put(encode_lsp_frame(R"({"jsonrpc":"2.0","method":"boom/notify","params":{}})"));
    from_server.put(encode_lsp_frame(R"({"jsonrpc":"2.0","id":"r1","method":"boom/request","params":{}})"));
    from_server.put(encode_lsp_frame(R"({"jsonrpc":"2.0","id":1,"result":"pong"})"));
    auto result = co_await lsp_request(connection, "ping", std::nullopt, 5s, core::async::CancellationToken());
    close_lsp_connection(*connection);
    co_return result;
  }());
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  EXPECT_EQ(*answer, "pong");
}

}  // namespace
}  // namespace zephrin::lsp
