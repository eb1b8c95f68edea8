#include "lsp/lsp_connection.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "lsp/framing.h"
#include "tests/lsp/lsp_test_support.h"
#include "tests/support/log_capture.h"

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

/// Has the "server" send `bodies`, then its answer "pong" to our request (id 1), to a client whose
/// handler throws; gives what our request got.
RequestResult ping_after_server_bodies(const std::vector<std::string>& bodies) {
  BytePipe to_server;    // what the client writes; nobody reads it, the pipe holds it
  BytePipe from_server;  // what the "server" says
  return test::run_async([&]() -> core::async::awaitable<RequestResult> {
    const auto executor = co_await core::async::asio::this_coro::executor;
    auto [connection, frames] = make_lsp_connection();
    core::async::asio::co_spawn(executor, lsp_writer_task(connection, std::move(frames), std::move(to_server.write)),
                                core::async::asio::detached);
    core::async::asio::co_spawn(
        executor, lsp_reader_task(connection, std::move(from_server.read), std::make_shared<ThrowingHandler>()),
        core::async::asio::detached);
    for (const std::string& body : bodies) from_server.put(encode_lsp_frame(body));
    from_server.put(encode_lsp_frame(R"({"jsonrpc":"2.0","id":1,"result":"pong"})"));
    auto result = co_await lsp_request(connection, "ping", std::nullopt, 5s, core::async::CancellationToken());
    close_lsp_connection(*connection);
    co_return result;
  }());
}

TEST(LspConnection, AThrowingHandlerDoesNotEndTheReader) {
  // Both of the server's own messages make the handler throw; the answer to our request, id 1,
  // comes after them and must still reach us.
  const auto answer = ping_after_server_bodies({R"({"jsonrpc":"2.0","method":"boom/notify","params":{}})",
                                                R"({"jsonrpc":"2.0","id":"r1","method":"boom/request","params":{}})"});
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  EXPECT_EQ(*answer, "pong");
}

// A body whose number is past the range of a double is valid JSON: it reaches the handler (which
// throws here), and the messages after it still arrive.
TEST(LspConnection, ANumberOutOfRangeIsReadAsAMessage) {
  test::LogCapture::instance().take();
  const auto answer = ping_after_server_bodies({R"({"jsonrpc":"2.0","method":"big/number","params":1e400})"});
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  std::vector<std::string> warnings;
  for (const auto& e : test::LogCapture::instance().take())
    if (e.level == core::log::Level::Warn) warnings.push_back(e.message);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "message from rust-analyzer not handled: notification big/number");
}

}  // namespace
}  // namespace zephrin::lsp
