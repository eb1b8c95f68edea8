// A scripted stand-in server for the client's tests: a folder with its scenario, the start options
// that run it there, and what it recorded.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "core/async/asio.h"
#include "core/async/strand.h"
#include "lsp/shutdown.h"
#include "lsp/start_server.h"
#include "tests/core/platform/process_probe.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace zephrin::test {

using namespace std::chrono_literals;
using lsp::Json;

/// The messages that answer the handshake with UTF-8 positions.
inline const char* kHandshakeSteps =
    R"({"expect":"initialize"},
       {"reply":{"capabilities":{"positionEncoding":"utf-8"},"serverInfo":{"name":"rust-analyzer","version":"1.0"}}},
       {"expect":"initialized"})";

class Standin {
 public:
  /// `steps` is the inside of the scenario's JSON array.
  explicit Standin(const std::string& steps) { write_file(dir_ / "scenario.json", "[" + steps + "]"); }

  lsp::StartOptions options() const {
    lsp::StartOptions o;
    o.toolchain.rust_analyzer = std::filesystem::path(ZEPHRIN_TEST_HELPER_DIR) / "ra_standin_helper";
    o.root = dir_.path();
    o.target_dir = dir_ / "ra-target";
    o.initialize_timeout = 5s;
    o.stop_grace = 300ms;
    return o;
  }

  /// The message bodies it received, in order.
  std::vector<Json> received() const {
    std::vector<Json> messages;
    for (const auto& line : lines_of(read_file(dir_ / "received.jsonl")))
      messages.push_back(Json::parse(line, nullptr, false));
    return messages;
  }
  /// The received messages with this method.
  std::vector<Json> received(const std::string& method) const {
    std::vector<Json> found;
    for (auto& m : received())
      if (m.is_object() && m.value("method", "") == method) found.push_back(m);
    return found;
  }
  /// The received message whose "id" is `id` and that has no method: an answer of ours.
  std::optional<Json> answer_to(const Json& id) const {
    for (auto& m : received())
      if (m.is_object() && !m.contains("method") && m.contains("id") && m["id"] == id) return m;
    return std::nullopt;
  }
  /// The stand-in's pid, or 0 while it has written none: one stopped before it got that far (a slow
  /// start under load) is not running either.
  pid_t pid() const {
    const std::string text = read_file(dir_ / "standin.pid");
    return text.empty() || text[0] < '0' || text[0] > '9' ? 0 : std::stoi(text);
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return read_file(dir_ / name); }

 private:
  TempDir dir_;
};

/// The started server; a failed start fails the test and gives none.
inline core::async::awaitable<std::optional<lsp::StartedServer>> start_server(lsp::StartOptions options) {
  auto started = co_await lsp::lsp_start_server(std::move(options));
  if (!started) {
    ADD_FAILURE() << "start failed: " << started.error().display();
    co_return std::nullopt;
  }
  co_return std::move(*started);
}

/// Waits until `pred` holds for the state, at most `limit`.
inline core::async::awaitable<bool> state_reaches(core::async::Watch<lsp::ServerState>::Receiver state,
                                                  std::function<bool(const lsp::ServerState&)> pred,
                                                  std::chrono::milliseconds limit = 5s) {
  using namespace core::async::asio::experimental::awaitable_operators;
  auto wait = [](auto receiver, auto holds) -> core::async::awaitable<bool> {
    co_return co_await receiver.wait_until(holds);
  };
  auto attempt = [&]() -> core::async::awaitable<bool> {
    core::async::asio::steady_timer timer(co_await core::async::asio::this_coro::executor, limit);
    auto first =
        co_await (wait(state, pred) || timer.async_wait(core::async::asio::as_tuple(core::async::use_awaitable)));
    co_return first.index() == 0;
  };
  co_return co_await core::async::on_own_strand(attempt());
}

/// Polls the log until an event with this message has come, at most `limit`; the events taken on
/// the way are added to `seen`.
inline bool logged_soon(const std::string& message, std::vector<LoggedEvent>& seen,
                        std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (auto& e : LogCapture::instance().take()) seen.push_back(std::move(e));
    for (const auto& e : seen)
      if (e.message == message) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

inline std::size_t count_level(const std::vector<LoggedEvent>& events, core::log::Level level,
                               std::string_view target) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.level == level && e.target == target;
  return n;
}

}  // namespace zephrin::test
