// The attach client against the window double: a private socket folder of the test's own, the
// double started on the client's socket path, and what the double recorded, read back.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/attach/attach_client.h"
#include "core/async/runtime.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace zephrin::test {

using core::json::Json;

inline std::filesystem::path window_double_program() {
  return std::filesystem::path(ZEPHRIN_TEST_HELPER_DIR) / "window_double_helper";
}

/// One run of the window double; it is killed when the object goes.
class WindowDouble {
 public:
  WindowDouble(const std::filesystem::path& socket, const std::filesystem::path& record_file,
               std::vector<std::string> options = {})
      : record_(record_file) {
    std::vector<std::string> args{"--socket", socket.string(), "--record", record_file.string()};
    args.insert(args.end(), options.begin(), options.end());
    child_ = std::make_unique<ChildProcess>(window_double_program(), std::move(args));
    auto first = child_->read_line(std::chrono::seconds(20));
    listening_ = first == std::optional<std::string>("listening");
  }

  [[nodiscard]] bool listening() const { return listening_; }
  std::string err() const { return child_->err(); }
  void signal(int sig) {
    ::kill(child_->pid(), sig);
    child_->finish();
  }

  /// Every entry the double recorded so far.
  std::vector<Json> entries() const {
    std::vector<Json> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  /// The request lines received, in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const Json& e : entries())
      if (e["event"] == "line") out.push_back(e["line"].get<std::string>());
    return out;
  }
  /// Waits until the double has recorded `count` entries of `event`.
  bool wait_for(const std::string& event, std::size_t count,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      std::size_t n = 0;
      for (const Json& e : entries()) n += e["event"] == event;
      if (n >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::filesystem::path record_;
  std::unique_ptr<ChildProcess> child_;
  bool listening_ = false;
};

/// A client whose socket folder is the test's own temporary folder.
class AttachTest : public ::testing::Test {
 protected:
  static constexpr const char* kPipeName = "zephrin-attach-test";

  std::filesystem::path socket_path() const { return runtime_dir_.path() / kPipeName; }
  std::filesystem::path record_path() const { return files_.path() / "record.jsonl"; }

  std::unique_ptr<WindowDouble> start_double(std::vector<std::string> options = {}) {
    auto window = std::make_unique<WindowDouble>(socket_path(), record_path(), std::move(options));
    EXPECT_TRUE(window->listening()) << window->err();
    return window;
  }

  std::shared_ptr<agent::AttachClient> make_client(
      std::chrono::milliseconds answer_timeout = std::chrono::seconds(20),
      std::chrono::milliseconds connect_timeout = std::chrono::seconds(3)) {
    return agent::AttachClient::create(agent::AttachConfig{kPipeName, connect_timeout, answer_timeout});
  }

  template <class T>
  T run(core::async::awaitable<T> work) {
    return runtime_.block_on(std::move(work));
  }

  TempDir runtime_dir_;  // mkdtemp makes it 0700: a private folder of ours
  TempDir files_;
  ScopedEnv xdg_{"XDG_RUNTIME_DIR", runtime_dir_.path().string()};
  core::async::Runtime runtime_{4};
};

}  // namespace zephrin::test
