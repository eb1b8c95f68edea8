// Talking JSON-RPC to a server program over its stdin and stdout, one message per line.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace zephrin::test {

/// The built zephrin_mcp.
inline std::string zephrin_mcp_program() {
  return (std::filesystem::path(ZEPHRIN_BINARY_DIR) / "mcp" / "zephrin_mcp").string();
}

using J = nlohmann::json;

inline J request(J id, const std::string& method, J params = nullptr) {
  J m = {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", method}};
  if (!params.is_null()) m["params"] = std::move(params);
  return m;
}

inline J notification(const std::string& method, J params = nullptr) {
  J m = {{"jsonrpc", "2.0"}, {"method", method}};
  if (!params.is_null()) m["params"] = std::move(params);
  return m;
}

/// The `_meta` of a stateless request.
inline J stateless_meta(const std::string& version = "2026-07-28") {
  return {{"io.modelcontextprotocol/protocolVersion", version},
          {"io.modelcontextprotocol/clientCapabilities", J::object()},
          {"io.modelcontextprotocol/clientInfo", {{"name", "raw-test"}, {"version", "1.0"}}}};
}

inline J initialize_request(const std::string& version, J id = 0) {
  return request(std::move(id), "initialize",
                 {{"protocolVersion", version},
                  {"capabilities", J::object()},
                  {"clientInfo", {{"name", "raw-test"}, {"version", "1.0"}}}});
}

/// One server process and the lines it answers.
class ServerConnection {
 public:
  explicit ServerConnection(const std::string& program, std::vector<std::string> args = {},
                            std::vector<std::pair<std::string, std::string>> env = {})
      : child_(program, std::move(args), std::move(env)) {}

  void send(const J& message) { send_raw(message.dump()); }
  void send_raw(std::string_view line) { EXPECT_TRUE(child_.write_line(line)) << "the server stopped reading"; }

  /// The next line the server writes, parsed; null (and a test failure) when none comes.
  J next() {
    auto line = child_.read_line();
    if (!line) {
      ADD_FAILURE() << "the server wrote no further line";
      return nullptr;
    }
    last_raw_ = *line;
    J value = J::parse(*line, nullptr, false);
    if (value.is_discarded()) ADD_FAILURE() << "not JSON on the server's stdout: " << *line;
    return value;
  }
  J call(const J& message) {
    send(message);
    return next();
  }

  /// Sends initialize (and, unless told not to, notifications/initialized); returns the answer.
  J initialize(const std::string& version = "2025-11-25", bool send_initialized = true) {
    J answer = call(initialize_request(version));
    if (send_initialized) send(notification("notifications/initialized"));
    return answer;
  }

  /// Checks that the server wrote nothing since the last answer: a ping's answer comes next.
  void expect_no_answer(const std::string& context) {
    J id = "silence-" + std::to_string(++silence_checks_);
    J answer = call(request(id, "ping"));
    EXPECT_EQ(answer.value("id", J()), id)
        << context << ": the server answered something it should not have: " << last_raw_;
  }

  /// Closes the server's input, collects whatever it still writes, and returns its exit code.
  int finish() {
    child_.close_stdin();
    while (auto line = child_.read_line()) rest_.push_back(J::parse(*line, nullptr, false));
    return child_.finish().code;
  }
  const std::vector<J>& rest() const { return rest_; }
  const std::string& last_raw() const { return last_raw_; }
  ChildProcess& child() { return child_; }

 private:
  ChildProcess child_;
  std::string last_raw_;
  std::vector<J> rest_;
  int silence_checks_ = 0;
};

inline std::string toy_server_path() {
  return (std::filesystem::path(ZEPHRIN_TEST_HELPER_DIR) / "toy_server_helper").string();
}

}  // namespace zephrin::test
