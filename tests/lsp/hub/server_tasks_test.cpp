// The status watch on a status channel and an event channel of the test's own, so every change
// and the watch's end are seen without a server.
#include <gtest/gtest.h>

#include "core/async/runtime.h"
#include "lsp/hub/server_tasks.h"
#include "tests/lsp/hub/hub_fixture.h"

namespace zephrin::lsp {
namespace {

using namespace std::chrono_literals;
using core::async::awaitable;
using Kind = ServerState::Kind;

// Inside a coroutine, where gtest's ASSERT macros cannot return.
#define CO_ASSERT(condition)                  \
  if (!(condition)) {                         \
    ADD_FAILURE() << "expected: " #condition; \
    co_return;                                \
  }

/// The next status event, or none when nothing came within `limit` or the channel closed.
awaitable<std::optional<HubEvent::Status>> next_status(HubEvents::Receiver& events,
                                                       std::chrono::milliseconds limit = 5s) {
  auto waited = co_await test::wait_hub_event(events, limit);
  if (!waited.event) co_return std::nullopt;
  if (auto* status = std::get_if<HubEvent::Status>(&waited.event->value)) co_return *status;
  co_return std::nullopt;
}

TEST(StatusWatch, EndsAfterItsLastStatusAndLetsTheEventChannelGo) {
  struct Case {
    const char* what;
    std::optional<ServerState> last;  // none: the status channel closes instead
  };
  const Case cases[] = {
      {"a stop", ServerState::stopped()},
      {"a fault", ServerState::failed("rust-analyzer exited (exit status: 1)")},
      {"the status channel closing", std::nullopt},
  };
  core::async::Runtime runtime(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runtime.block_on([&]() -> awaitable<void> {
      core::async::Watch<ServerState> status(ServerState::starting());
      auto [sender, events] = HubEvents::channel(kHubEventCapacity);
      std::optional<HubEvents::Sender> ours = sender;
      spawn_hub_watch(runtime.executor(), "set-a", status.subscribe(), std::move(sender));

      // The status current at the start counts as unseen; each change after it is one event.
      auto first = co_await next_status(events);
      CO_ASSERT(first);
      EXPECT_EQ(first->server_key, "set-a");
      EXPECT_EQ(first->status, ServerState::starting());
      status.send_if_changed(ServerState::loading("indexing", 40));
      auto loading = co_await next_status(events);
      CO_ASSERT(loading);
      EXPECT_EQ(loading->status, ServerState::loading("indexing", 40));

      if (c.last) {
        status.send_if_changed(*c.last);
        auto last = co_await next_status(events);
        CO_ASSERT(last);
        EXPECT_EQ(last->status, *c.last);
        // The server may go on changing; the watch follows it no longer.
        status.send_if_changed(ServerState::ready());
      } else {
        status.close();
      }
      auto later = co_await test::wait_hub_event(events, 300ms);
      EXPECT_FALSE(later.event) << "an event after the watch's last one";

      // With our sender gone the channel closes only if the watch has let go of its copy.
      ours.reset();
      auto end = co_await test::wait_hub_event(events, 5s);
      EXPECT_TRUE(end.closed) << "the watch still holds the event channel";
    }());
  }
}

}  // namespace
}  // namespace zephrin::lsp
