// A hub over a temporary home whose toolchain look-up finds the scripted stand-in as rust-analyzer
// (or, on request, finds none), with short delays, and what the stand-ins started and received.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/async/runtime.h"
#include "core/async/strand.h"
#include "core/engine/engine.h"
#include "lsp/hub/hub.h"
#include "tests/core/platform/process_probe.h"
#include "tests/support/file_text.h"
#include "tests/support/sanitizer_slowdown.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace zephrin::test {

using namespace std::chrono_literals;
using lsp::Json;

/// What a wait on hub events ended with: an event, the channel's close, or neither within the limit.
struct HubEventWait {
  std::optional<lsp::HubEvent> event;
  bool closed = false;
};

inline core::async::awaitable<HubEventWait> wait_hub_event(lsp::HubEvents::Receiver& events,
                                                           std::chrono::milliseconds limit) {
  co_return co_await core::async::on_own_strand(
      [](lsp::HubEvents::Receiver& receiver,
         std::chrono::milliseconds wait_limit) -> core::async::awaitable<HubEventWait> {
        using namespace core::async::asio::experimental::awaitable_operators;
        core::async::asio::steady_timer timer(co_await core::async::asio::this_coro::executor, wait_limit);
        auto first = co_await (receiver.pop() || timer.async_wait(core::async::use_awaitable));
        if (first.index() != 0) co_return HubEventWait{};
        HubEventWait waited;
        waited.event = std::get<0>(std::move(first));
        waited.closed = !waited.event;
        co_return waited;
      }(events, limit));
}

/// One stand-in that was started: its pid and the folder it was started in.
struct Start {
  pid_t pid = 0;
  std::filesystem::path cwd;
};

class HubFixture {
 public:
  /// With `with_server` false the look-up finds no rust-analyzer at all.
  explicit HubFixture(Json rules = Json::object(), bool with_server = true, lsp::HubOptions options = short_options(),
                      core::Settings settings = {})
      : cargo_home_("CARGO_HOME", (temp_ / "cargo").string()),
        path_("PATH", "/usr/bin:/bin"),
        rules_env_("RA_STANDIN_RULES", (temp_ / "ra" / "rules.json").string()) {
    std::filesystem::create_directories(temp_ / "cargo" / "bin");
    std::filesystem::create_directories(temp_ / "ra");
    if (with_server)
      std::filesystem::create_symlink(std::filesystem::path(ZEPHRIN_TEST_HELPER_DIR) / "ra_standin_helper",
                                      temp_ / "cargo" / "bin" / "rust-analyzer");
    set_rules(std::move(rules));
    engine = std::make_shared<core::Engine>(temp_ / "home", std::move(settings));
    auto [sender, receiver] = lsp::HubEvents::channel(lsp::kHubEventCapacity);
    events = std::move(receiver);
    hub = std::make_shared<lsp::LspHub>(engine, std::move(sender), options);
  }

  static lsp::HubOptions short_options() {
    lsp::HubOptions o;
    // A server left for this long is stopped; between two uses the sanitizer build takes several
    // times as long to start and answer a server, so it waits that much longer there.
    o.idle_delay = sanitizer_slowed(300ms);
    o.request_timeout = 5s;
    o.ready_timeout = 5s;
    o.retry_step = 20ms;
    o.initialize_timeout = 5s;
    o.stop_grace = 300ms;
    return o;
  }

  void set_rules(const Json& rules) const {
    std::ofstream(temp_ / "ra" / "rules.json.tmp") << rules.dump();
    std::filesystem::rename(temp_ / "ra" / "rules.json.tmp", temp_ / "ra" / "rules.json");
  }

  std::vector<Start> starts() const {
    std::vector<Start> found;
    const auto path = temp_ / "ra" / "starts.jsonl";
    if (!std::filesystem::exists(path)) return found;
    for (const auto& line : lines_of(read_file(path))) {
      const auto start = Json::parse(line);
      found.push_back(Start{start["pid"].get<pid_t>(), start["cwd"].get<std::string>()});
    }
    return found;
  }

  /// The messages the stand-in `pid` received with `method`, in order.
  std::vector<Json> received(pid_t pid, const std::string& method) const {
    std::vector<Json> found;
    const auto path = temp_ / "ra" / ("received-" + std::to_string(pid) + ".jsonl");
    if (!std::filesystem::exists(path)) return found;
    for (const auto& line : lines_of(read_file(path))) {
      auto message = Json::parse(line, nullptr, false);
      if (message.is_object() && message.value("method", "") == method) found.push_back(std::move(message));
    }
    return found;
  }

  /// Waits a little for the stand-in to have recorded what was queued for it.
  static void settle() { std::this_thread::sleep_for(150ms); }

  /// Waits up to `limit` for the process to be gone.
  static bool gone_soon(pid_t pid, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (is_live(pid)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  /// The next hub event, or none when the channel closed or `limit` passed first.
  core::async::awaitable<std::optional<lsp::HubEvent>> next_event(std::chrono::milliseconds limit = 10s) {
    auto waited = co_await wait_hub_event(events, limit);
    co_return std::move(waited.event);
  }

  const TempDir& temp() const { return temp_; }

  /// Runs `task` on the fixture's runtime, which outlives the hub.
  template <class T>
  T run(core::async::awaitable<T> task) {
    return runtime_.block_on(std::move(task));
  }

 private:
  // Declared first, so they end last: the hub and its servers go before their folders and the
  // runtime their tasks run on.
  TempDir temp_;
  core::async::Runtime runtime_{2};
  ScopedEnv cargo_home_;
  ScopedEnv path_;
  ScopedEnv rules_env_;

 public:
  std::shared_ptr<core::Engine> engine;
  std::shared_ptr<lsp::LspHub> hub;
  lsp::HubEvents::Receiver events;
};

}  // namespace zephrin::test
