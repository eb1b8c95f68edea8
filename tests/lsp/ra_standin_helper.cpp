// A scripted stand-in for rust-analyzer. It runs in its working folder: it follows the steps of
// scenario.json there, frames its own messages (independently of the client's code), and appends
// every message body it receives, one per line, to received.jsonl.
//
// Steps (objects, in order):
//   {"expect": METHOD, "as": NAME}   read until a message with METHOD arrives; remember its id as NAME
//                                    (default: the method)
//   {"reply": RESULT, "to": NAME}    answer request NAME (default: the last expected) with RESULT
//   {"reply_error": {...}, "to": NAME}   answer with this error object
//   {"reply_raw_id": ID, "result": RESULT}   send a response with exactly this id
//   {"send": MESSAGE}                send one JSON message
//   {"send_raw": TEXT}               send these bytes as they are (frames made by hand)
//   {"stderr": TEXT}                 write TEXT to standard error as it is
//   {"stderr_hex": HEX}              write these bytes to standard error
//   {"stderr_fill": N}               write N lines of 100 letters to standard error
//   {"stderr_long": N}               write one line of N letters to standard error
//   {"close_stdout": true}           close standard output (input is still read)
//   {"sleep_ms": N}
//   {"exit": CODE}                   exit at once with CODE
//   {"signal": N}                    die of signal N
//   {"grandchild": true}             start a child that sleeps for a minute and write its pid to
//                                    grandchild.pid
//   {"ignore_all": true}             from now on read and record everything, answer nothing, never exit
//                                    on "exit"
// After the last step: read and record until "exit" arrives (exit 0) or input ends (exit 0).
// At its start it writes its pid to standin.pid and the variables it was given that the client sets or
// removes to env.json.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

std::string input_buffer;

bool read_more() {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n > 0) {
      input_buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

/// The next frame's body, or nullopt at the end of input.
std::optional<std::string> read_frame() {
  for (;;) {
    const auto end = input_buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      const auto header = input_buffer.substr(0, end);
      const auto at = header.find("Content-Length: ");
      if (at == std::string::npos) return std::nullopt;
      const std::size_t length = std::stoul(header.substr(at + 16));
      while (input_buffer.size() < end + 4 + length)
        if (!read_more()) return std::nullopt;
      std::string body = input_buffer.substr(end + 4, length);
      input_buffer.erase(0, end + 4 + length);
      return body;
    }
    if (!read_more()) return std::nullopt;
  }
}

void write_bytes(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void send(const Json& message) {
  const std::string body = message.dump();
  write_bytes(1, "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::ofstream received;

/// Reads one message, records it; nullopt at the end of input.
std::optional<Json> receive() {
  auto body = read_frame();
  if (!body) return std::nullopt;
  received << *body << '\n';
  received.flush();
  auto value = Json::parse(*body, nullptr, false);
  return value.is_discarded() ? Json(nullptr) : value;
}

bool is_exit(const Json& message) { return message.is_object() && message.value("method", "") == "exit"; }

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  received.open("received.jsonl", std::ios::app);
  std::ofstream("standin.pid") << ::getpid() << '\n';
  Json env = Json::object();
  for (const char* name : {"RUSTUP_TOOLCHAIN", "CARGO_TARGET_DIR", "RA_LOG"})
    if (const char* value = ::getenv(name)) env[name] = value;
  std::ofstream("env.json") << env.dump();
  std::ifstream scenario_file("scenario.json");
  std::stringstream text;
  text << scenario_file.rdbuf();
  const Json scenario = Json::parse(text.str());

  std::map<std::string, Json> ids;
  std::string last;
  for (const auto& step : scenario) {
    if (step.contains("expect")) {
      const std::string method = step["expect"];
      const std::string name = step.value("as", method);
      for (;;) {
        auto message = receive();
        if (!message) return 0;
        if (message->is_object() && message->value("method", "") == method) {
          ids[name] = message->value("id", Json(nullptr));
          last = name;
          break;
        }
      }
    } else if (step.contains("reply") || step.contains("reply_error")) {
      Json answer = {{"jsonrpc", "2.0"}, {"id", ids[step.value("to", last)]}};
      if (step.contains("reply")) answer["result"] = step["reply"];
      else answer["error"] = step["reply_error"];
      send(answer);
    } else if (step.contains("reply_raw_id")) {
      send({{"jsonrpc", "2.0"}, {"id", step["reply_raw_id"]}, {"result", step.value("result", Json(nullptr))}});
    } else if (step.contains("send")) {
      send(step["send"]);
    } else if (step.contains("send_raw")) {
      write_bytes(1, step["send_raw"].get<std::string>());
    } else if (step.contains("stderr")) {
      write_bytes(2, step["stderr"].get<std::string>());
    } else if (step.contains("stderr_hex")) {
      const std::string hex = step["stderr_hex"];
      std::string bytes;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      write_bytes(2, bytes);
    } else if (step.contains("stderr_fill")) {
      const std::string line = std::string(100, 'x') + "\n";
      for (int i = 0; i < step["stderr_fill"].get<int>(); ++i) write_bytes(2, line);
    } else if (step.contains("stderr_long")) {
      write_bytes(2, std::string(step["stderr_long"].get<std::size_t>(), 'x') + "\n");
    } else if (step.contains("close_stdout")) {
      ::close(1);
    } else if (step.contains("sleep_ms")) {
      ::usleep(step["sleep_ms"].get<unsigned>() * 1000);
    } else if (step.contains("exit")) {
      received.flush();
      ::_exit(step["exit"].get<int>());
    } else if (step.contains("signal")) {
      ::signal(step["signal"].get<int>(), SIG_DFL);
      ::raise(step["signal"].get<int>());
    } else if (step.contains("grandchild")) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(0);
        ::close(1);
        ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      std::ofstream("grandchild.pid") << pid << '\n';
    } else if (step.contains("ignore_all")) {
      ::signal(SIGTERM, SIG_IGN);
      while (receive()) {
      }
      for (;;) ::pause();
    }
  }
  while (auto message = receive())
    if (is_exit(*message)) return 0;
  return 0;
}
