/*
 * Checks a coroutine that reads a window's availability at a set period and, when it differs from
 * the previous reading, logs the change and asks a peer source for a client to notify. Each test
 * runs it on its own Runtime, stops it by cancelling a token, and learns of its end through a
 * promise that the spawn's completion handler sets. Those handlers refer to objects on the test's
 * stack, so a test has to see the promise fulfilled before it returns.
 */
#include "mcp/window_watcher.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/async/runtime.h"
#include "tests/support/log_capture.h"

namespace zephrin::mcp {
namespace {

using namespace std::chrono_literals;
using agent::PendingToolResult;
using agent::ToolError;
using core::async::CancellationToken;

/// A window whose availability the test sets; it never answers an operation.
class SwitchedWindow final : public agent::WindowLink {
 public:
  // Atomic because the test thread writes it while the watcher reads it on a runtime thread.
  std::atomic<bool> listening{false};

  bool is_listening() override { return listening.load(); }
  void set_client_info(std::string, std::string) override {}
  PendingToolResult<agent::ListTabsResult> list_tabs(CancellationToken) override { co_return refused(); }
  PendingToolResult<agent::OpenScriptInfo> get_open_script(agent::GetOpenScriptRequest, CancellationToken) override {
    co_return refused();
  }
  PendingToolResult<agent::OpenScriptInfo> open_script(agent::OpenScriptRequest, CancellationToken) override {
    co_return refused();
  }
  PendingToolResult<agent::SetScriptResult> set_open_script(agent::SetOpenScriptRequest, CancellationToken) override {
    co_return refused();
  }
  PendingToolResult<agent::WindowRunResult> run_open_script(agent::RunOpenScriptRequest, CancellationToken) override {
    co_return refused();
  }
  PendingToolResult<agent::AgentOutput> get_last_output(agent::GetLastOutputRequest, CancellationToken) override {
    co_return refused();
  }
  PendingToolResult<agent::ConfirmResult> confirm_action(agent::ConfirmRequest, CancellationToken) override {
    co_return refused();
  }

 private:
  // Returns a bare std::unexpected, which converts to whatever result type the calling coroutine
  // has, so one helper serves every operation.
  static std::unexpected<ToolError> refused() { return std::unexpected(ToolError::failed("no")); }
};

// Compares only the start of a message, so details that follow it do not matter, and skips events
// of other targets. Each true comparison adds 1.
std::size_t count(const std::vector<test::LoggedEvent>& events, std::string_view message_start) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.target == "zephrin_mcp::server" && e.message.starts_with(message_start);
  return n;
}

TEST(WindowWatcher, EachChangeIsLoggedAndOfferedToTheClientUntilShutdown) {
  auto& log = test::LogCapture::instance();
  // Discards what earlier tests logged, so the counts at the end cover this test alone.
  log.take();
  auto window = std::make_shared<SwitchedWindow>();
  window->listening = true;  // the first reading is only remembered
  std::atomic<int> asked{0};
  std::atomic<bool> with_client{false};
  // An empty handle stands for a client whose connection has closed: the send fails.
  PeerSource peer = [&]() -> std::optional<Peer> {
    ++asked;
    if (!with_client) return std::nullopt;
    return Peer{};
  };
  CancellationToken shutdown;
  core::async::Runtime runtime(2);
  std::promise<void> ended;
  core::async::asio::co_spawn(runtime.executor(), watch_window_availability(window, peer, shutdown, 20ms),
                              [&](std::exception_ptr) { ended.set_value(); });

  // About seven periods of 20ms, enough for several unchanged readings.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(asked, 0);  // no change yet
  window->listening = false;
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(asked, 1);  // before the client is ready: logged, nothing sent
  // The client is made available before the window changes. In the other order the watcher could
  // see the change first and be told there is no client, and the failed send expected below would
  // be missing.
  with_client = true;
  window->listening = true;
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(asked, 2);

  shutdown.cancel();
  // The bounded wait turns a watcher that ignores cancellation into a failure here.
  EXPECT_EQ(ended.get_future().wait_for(5s), std::future_status::ready);
  auto events = log.take();
  // Both changes are logged, true to false and back. Only the second was offered a client, and its
  // empty handle makes the one failed send.
  EXPECT_EQ(count(events, "Zephrin window availability changed; sending tools/list_changed"), 2u);
  EXPECT_EQ(count(events, "could not send tools/list_changed: no client is connected"), 1u);
}

// A null link has to read as not listening every time. The first reading is then the same as the
// roughly ten that follow in 100ms, so no client is asked for.
TEST(WindowWatcher, WithoutALinkTheWindowNeverListens) {
  std::atomic<int> asked{0};
  CancellationToken shutdown;
  core::async::Runtime runtime(1);
  std::promise<void> ended;
  core::async::asio::co_spawn(runtime.executor(),
                              watch_window_availability(
                                  nullptr,
                                  [&] {
                                    ++asked;
                                    return std::optional<Peer>{};
                                  },
                                  shutdown, 10ms),
                              [&](std::exception_ptr) { ended.set_value(); });
  std::this_thread::sleep_for(100ms);
  shutdown.cancel();
  EXPECT_EQ(ended.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(asked, 0);
}

TEST(WindowWatcher, ACancellationEndsItsWaitAtOnceWhateverThePeriod) {
  // The product's period of a second, then one of an hour: neither is waited out.
  const std::optional<std::chrono::milliseconds> periods[] = {std::nullopt, std::chrono::milliseconds(1h)};
  for (const auto& period : periods) {
    auto window = std::make_shared<SwitchedWindow>();
    CancellationToken shutdown;
    core::async::Runtime runtime(1);
    std::promise<void> ended;
    auto watch = period ? watch_window_availability(
                              window, [] { return std::optional<Peer>{}; }, shutdown, *period)
                        : watch_window_availability(
                              window, [] { return std::optional<Peer>{}; }, shutdown);
    // Cancelling straight after the spawn may hit the watcher before its first reading or during
    // its wait, and it must end in both cases.
    core::async::asio::co_spawn(runtime.executor(), std::move(watch), [&](std::exception_ptr) { ended.set_value(); });
    shutdown.cancel();
    // The limit has to be shorter than the period being tested: 500ms against the default second,
    // 5s against the hour. A watcher that slept out its period would miss it.
    EXPECT_EQ(ended.get_future().wait_for(period ? 5s : 500ms), std::future_status::ready)
        << "the watcher waited for its next reading";
  }
}

}  // namespace
}  // namespace zephrin::mcp
