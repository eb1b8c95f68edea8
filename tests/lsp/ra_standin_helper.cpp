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
//   {"kill_holder": true}            kill the parent that holds its job, and wait to go with it
//   {"grandchild": true}             start a child that sleeps for a minute and write its pid to
//                                    grandchild.pid
//   {"ignore_all": true}             from now on read and record everything, answer nothing, never exit
//                                    on "exit"
// After the last step: read and record until "exit" arrives (exit 0) or input ends (exit 0).
// At its start it writes its pid to standin.pid and the variables it was given that the client sets or
// removes to env.json.
//
// With RA_STANDIN_RULES naming a rules file it answers instead of following a scenario (the hub's
// tests, where servers start in crate-set folders). The file is read again for every message, so a
// test can change it between calls. Keys (all optional):
//   "encoding": "utf-16"             the position encoding it takes (default "utf-8")
//   "status": "ready" | "loading" | "faulted" | "silent"   what it says after "initialized"
//                                    (default ready; silent: no status, so it stays loading)
//   "hover": RESULT | "echo"         the hover answer; echo: "LINE:CHARACTER TEXT", the position
//                                    and the text of that line of the document as it has it
//   "completion": RESULT | "echo"    likewise; echo: one item labelled like the hover echo
//   "errors": [CODE, ...]            the first requests of hover or completion get these error codes
//   "delay_ms": N                    waits before each hover or completion answer
//   "announce": N                    answers hover and completion with a header that announces a
//                                    body of N bytes, and sends no body
//   "publish": [DIAGNOSTIC, ...]     published for a document after each didOpen and didChange
//   "ignore_shutdown": true          answers nothing to "shutdown" and stays on "exit"
//   "refresh": true                  asks "workspace/semanticTokens/refresh" after each didOpen
//   "restatus": true                 says its "status" again after each didChange
//   "grandchild": true               after "initialized", starts a child that sleeps for a minute
//                                    with its standard error (as rust-analyzer starts its helpers)
//                                    and writes its pid to grandchild-PID.pid
// Beside the rules file it appends {"pid", "cwd"} to starts.jsonl, and every message it receives to
// received-PID.jsonl.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "core/json/json.h"

namespace {

using zephrin::core::json::Json;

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

const Json kNoAnswer = nullptr;

bool is_exit(const Json& message) { return message.is_object() && message.value("method", "") == "exit"; }

/// The rules as the file holds them now. The text is read for every message but parsed only when it
/// changed: a test's rules can hold a 16 MiB answer, and parsing it for each message would keep the
/// request the test times waiting behind the messages before it.
const Json& read_rules(const std::string& path) {
  static std::string last_text;
  static Json rules = Json::object();
  static bool read_once = false;
  std::ifstream file(path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (read_once && text == last_text) return rules;
  read_once = true;
  rules = Json::parse(text, nullptr, false);
  if (!rules.is_object()) rules = Json::object();
  last_text = std::move(text);
  return rules;
}

Json notification(const std::string& method, Json params) {
  return {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

/// The text of 0-based `line` of `text`.
std::string line_of(const std::string& text, std::size_t line) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < line; ++i) {
    start = text.find('\n', start);
    if (start == std::string::npos) return {};
    ++start;
  }
  return text.substr(start, text.find('\n', start) - start);
}

/// A child that sleeps for a minute with our standard error, as a server's own helpers do; its pid
/// goes to `pid_file`.
void start_grandchild(const std::string& pid_file) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(0);
    ::close(1);
    ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::ofstream(pid_file) << pid << '\n';
}

/// The "experimental/serverStatus" notification for the rules' "status".
void send_standin_status(const Json& rules) {
  const std::string status = rules.value("status", "ready");
  if (status == "ready") send(notification("experimental/serverStatus", {{"quiescent", true}, {"health", "ok"}}));
  if (status == "loading")
    send(notification("experimental/serverStatus", {{"quiescent", false}, {"message", "indexing"}}));
  if (status == "faulted")
    send(notification("experimental/serverStatus", {{"quiescent", true}, {"health", "error"}, {"message", "broken"}}));
}

int respond(const std::string& rules_path) {
  const std::string folder = rules_path.substr(0, rules_path.rfind('/') + 1);
  char cwd[4096] = {};
  if (!::getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  std::ofstream(folder + "starts.jsonl", std::ios::app) << Json{{"pid", ::getpid()}, {"cwd", cwd}}.dump() << '\n';
  received.open(folder + "received-" + std::to_string(::getpid()) + ".jsonl", std::ios::app);
  std::map<std::string, std::string> documents;  // uri to text
  std::size_t asked = 0;
  std::size_t refreshes = 0;
  bool stay = false;
  while (auto message = receive()) {
    const Json& rules = read_rules(rules_path);
    const std::string method = message->value("method", "");
    const Json params = message->value("params", Json::object());
    const bool request = message->contains("id") && !method.empty();
    auto reply = [&](Json result) {
      send({{"jsonrpc", "2.0"}, {"id", (*message)["id"]}, {"result", std::move(result)}});
    };
    if (method == "initialize") {
      reply({{"capabilities", {{"positionEncoding", rules.value("encoding", "utf-8")}}},
             {"serverInfo", {{"name", "rust-analyzer"}}}});
    } else if (method == "initialized") {
      if (rules.value("grandchild", false))
        start_grandchild(folder + "grandchild-" + std::to_string(::getpid()) + ".pid");
      send_standin_status(rules);
    } else if (method == "textDocument/didOpen" || method == "textDocument/didChange") {
      const std::string uri = params["textDocument"]["uri"];
      documents[uri] =
          method == "textDocument/didOpen" ? params["textDocument"]["text"] : params["contentChanges"][0]["text"];
      if (rules.contains("publish"))
        send(notification(
            "textDocument/publishDiagnostics",
            {{"uri", uri}, {"version", params["textDocument"]["version"]}, {"diagnostics", rules["publish"]}}));
      if (method == "textDocument/didOpen" && rules.value("refresh", false))
        send({{"jsonrpc", "2.0"},
              {"id", "refresh-" + std::to_string(++refreshes)},
              {"method", "workspace/semanticTokens/refresh"}});
      if (method == "textDocument/didChange" && rules.value("restatus", false)) send_standin_status(rules);
    } else if (method == "textDocument/hover" || method == "textDocument/completion") {
      if (rules.contains("delay_ms")) ::usleep(rules["delay_ms"].get<unsigned>() * 1000);
      const Json errors = rules.value("errors", Json::array());
      if (asked < errors.size()) {
        send({{"jsonrpc", "2.0"},
              {"id", (*message)["id"]},
              {"error", {{"code", errors[asked]}, {"message", "try again"}}}});
        ++asked;
        continue;
      }
      ++asked;
      if (rules.contains("announce")) {
        write_bytes(1, "Content-Length: " + rules["announce"].dump() + "\r\n\r\n");
        continue;
      }
      const bool hover = method == "textDocument/hover";
      const auto found = rules.find(hover ? "hover" : "completion");
      const Json& answer = found == rules.end() ? kNoAnswer : *found;
      if (answer == "echo") {
        const std::size_t line = params["position"]["line"];
        const std::size_t character = params["position"]["character"];
        const std::string echo = std::to_string(line) + ":" + std::to_string(character) + " " +
                                 line_of(documents[params["textDocument"]["uri"]], line);
        reply(hover ? Json{{"contents", {{"kind", "markdown"}, {"value", echo}}}} : Json::array({{{"label", echo}}}));
      } else {
        reply(answer);
      }
    } else if (method == "shutdown") {
      stay = rules.value("ignore_shutdown", false);
      if (!stay) reply(nullptr);
    } else if (method == "exit") {
      if (!stay) return 0;
    } else if (request) {
      reply(nullptr);
    }
  }
  return 0;
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  if (const char* rules = ::getenv("RA_STANDIN_RULES")) return respond(rules);
  received.open("received.jsonl", std::ios::app);
  std::ofstream("standin.pid.part") << ::getpid() << '\n';
  std::rename("standin.pid.part", "standin.pid");  // read whole or not at all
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
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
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
    } else if (step.contains("kill_holder")) {
      ::kill(::getppid(), SIGKILL);  // the job goes with its holder, this process with it
      ::pause();
    } else if (step.contains("grandchild")) {
      start_grandchild("grandchild.pid");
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
