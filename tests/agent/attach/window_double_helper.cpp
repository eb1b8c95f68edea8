// A stand-in for the desktop window on its attach socket: a model of tabs that the operations
// read, open, replace and run, a question to the user answered by the command line, fault modes
// per operation, and a record of every connection, line and answer with its time.
//
//   window_double_helper --socket PATH --record FILE [options]
//     --fault OP=MODE      MODE: silent, close, garbage, wrong-id, no-id, split, crlf, double,
//                          eof-no-newline, null-result, late:MS, refuse:CODE, result:JSON
//                          (OP is an op name, "hello" or "*")
//     --confirm MODE       allow (default), deny, deny-code
//     --tab NAME=CODE      a tab open at start (the first one is active)
//     --listen-as-uid UID  bind as we are, then listen as UID (the peer credentials a client sees)
//     --socket-owner UID   hand the socket file to UID
//     --backlog N          listen backlog (default 16)
//     --accept-after-ms N  let connections wait that long before the first accept
//     --stall-first-ms N   on the first connection, stop reading for that long after the hello
// Prints "listening" once clients can connect. SIGTERM removes the socket file; SIGKILL leaves it.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.h"

namespace {

using zephrin::core::json::Json;
using Clock = std::chrono::steady_clock;

// Window::add fills the first three members by position, so their order matters.
struct Tab {
  std::string id;
  std::string name;
  std::string code;
  std::optional<std::string> path{};
  bool dirty = false;
  Json last_output{};  // null until the tab ran
};

// The command line as parse() read it. Every connection thread reads it by reference without a
// lock, which works because nothing changes it after parse() returns.
struct Options {
  std::string socket;
  std::string record;
  // Op name, or "*" for the rest, to fault mode. Repeating an op on the command line replaces its
  // earlier mode.
  std::map<std::string, std::string> faults;
  std::string confirm = "allow";
  std::vector<std::pair<std::string, std::string>> tabs;
  std::optional<uid_t> listen_as;
  std::optional<uid_t> socket_owner;
  int backlog = 16;
  int accept_after_ms = 0;
  int stall_first_ms = 0;
};

// Zero point of the recorded times, set before main runs. The clock is steady, so a change of the
// system time does not disturb the intervals.
const Clock::time_point kStart = Clock::now();
// Guards record_file, which all connection threads write to, so that entries never mix within a
// line.
std::mutex record_mutex;
std::ofstream record_file;
// Global because the SIGTERM handler receives nothing but the signal number.
std::string socket_path;

double now_ms() { return std::chrono::duration<double, std::milli>(Clock::now() - kStart).count(); }

// Writes one entry as one line of JSON. The time is taken before the lock, so entries of two
// connections may stand slightly out of time order.
void record(Json entry) {
  entry["t_ms"] = now_ms();
  std::lock_guard lock(record_mutex);
  // Invalid UTF-8 is replaced because dump would otherwise throw on it, and a test may send such
  // bytes. The flush lets another process that polls the file see the entry at once.
  record_file << entry.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
}

/// The window's state: its tabs and which one the user looks at.
class Window {
 public:
  // Tabs are added in command line order, so the first gets index 0, where active_ starts.
  explicit Window(const Options& options) : confirm_(options.confirm) {
    for (const auto& [name, code] : options.tabs) add(name, code);
  }

  /// The answer object for one request (without "id").
  Json handle(const std::string& op, const Json& args) {
    // Held for the whole operation: connections share one window, and the private helpers take no
    // lock of their own but rely on this one.
    std::lock_guard lock(mutex_);
    // A null result is left out by ok(), so the answer to a hello is just {"ok":true} plus the id
    // that serve() adds.
    if (op == "hello") return ok(nullptr);
    if (op == "list_tabs") {
      Json tabs = Json::array();
      for (std::size_t i = 0; i < tabs_.size(); ++i) tabs.push_back(summary(i));
      return ok(Json{{"tabs", tabs}});
    }
    if (op == "get_open_script") {
      auto index = find(args);
      if (!index) return refuse("bad-request", "There is no tab " + args.value("tab_id", std::string()) + ".");
      return ok(info(*index));
    }
    if (op == "open_script") {
      // next_id_ is read before add() raises it, so an unnamed tab carries the number of its id:
      // tab-3 is called Untitled-3.
      std::string name =
          args.contains("name") ? args["name"].get<std::string>() : "Untitled-" + std::to_string(next_id_);
      // The new tab becomes the active one, so later requests without a tab_id go to it.
      active_ = add(name, args.value("code", std::string()));
      if (args.contains("crates")) tabs_[active_].path = std::nullopt;
      return ok(info(active_));
    }
    if (op == "set_open_script") {
      auto index = find(args);
      if (!index) return refuse("bad-request", "There is no tab " + args.value("tab_id", std::string()) + ".");
      Tab& tab = tabs_[*index];
      // The old code must be split before it is overwritten below. Going from "a\nb" to "b\nc\nd"
      // reports 2 old lines, 3 new, 2 added and 1 removed.
      const auto old_lines = lines_of(tab.code);
      const auto new_lines = lines_of(args.value("code", std::string()));
      tab.code = args.value("code", std::string());
      tab.dirty = true;
      return ok(Json{{"tab_id", tab.id},
                     {"name", tab.name},
                     {"old_lines", old_lines.size()},
                     {"new_lines", new_lines.size()},
                     {"lines_added", missing_from(new_lines, old_lines)},
                     {"lines_removed", missing_from(old_lines, new_lines)},
                     {"undoable", true}});
    }
    if (op == "run_open_script") {
      auto index = find(args);
      if (!index) return refuse("bad-request", "There is no tab " + args.value("tab_id", std::string()) + ".");
      Tab& tab = tabs_[*index];
      // Nothing is executed: the output is derived from the stored code, so a test can tell which
      // tab and which text were used. A tab named t holding "a\nb" prints "t ran 2 lines".
      Json output = {
          {"segments",
           Json::array({Json{{"kind", "text"},
                             {"stream", "stdout"},
                             {"text", tab.name + " ran " + std::to_string(lines_of(tab.code).size()) + " lines\n"}}})},
          {"truncated", false},
          {"total_segments", 1},
          {"omitted_segments", 0},
          {"char_limit", 200000}};
      // Kept so that get_last_output can return it later; another run replaces it.
      tab.last_output = output;
      return ok(Json{{"tab_id", tab.id},
                     {"name", tab.name},
                     {"status", "success"},
                     {"exit_code", 0},
                     {"mode", mode_of(tab.code)},
                     {"timings", {{"build_ms", 1.5}, {"run_ms", 2.0}, {"total_ms", 4.0}}},
                     {"diagnostics", Json::array()},
                     {"output", output},
                     {"leftover_processes", 0}});
    }
    if (op == "get_last_output") {
      auto index = find(args);
      if (!index) return refuse("bad-request", "There is no tab " + args.value("tab_id", std::string()) + ".");
      // A copy, so the max_chars given below changes this answer and not the stored output. Only
      // the reported limit changes; the text is not shortened.
      Json output = tabs_[*index].last_output;
      if (output.is_null())
        output = {{"segments", Json::array()},
                  {"truncated", false},
                  {"total_segments", 0},
                  {"omitted_segments", 0},
                  {"char_limit", 200000}};
      if (args.contains("max_chars")) output["char_limit"] = args["max_chars"];
      return ok(output);
    }
    if (op == "confirm_action") {
      // A refusal can take two shapes: "deny-code" gives a failed answer with the code "denied",
      // while "deny" gives a successful answer whose "allowed" is false.
      if (confirm_ == "deny-code") return refuse("denied", "The user declined: " + args.value("title", std::string()));
      return ok(Json{{"allowed", confirm_ == "allow"}});
    }
    return refuse("unsupported", "This window does not offer " + op + ".");
  }

 private:
  // Leaves "result" out when there is none, instead of writing null.
  static Json ok(Json result) {
    Json answer = {{"ok", true}};
    if (!result.is_null()) answer["result"] = std::move(result);
    return answer;
  }
  static Json refuse(const std::string& code, const std::string& error) {
    return Json{{"ok", false}, {"error", error}, {"code", code}};
  }
  // Splits at line feeds, and a final one does not start another line: "a\n\nb\n" gives "a", ""
  // and "b", and empty code gives no lines.
  static std::vector<std::string> lines_of(const std::string& code) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < code.size()) {
      std::size_t end = code.find('\n', start);
      if (end == std::string::npos) end = code.size();
      lines.push_back(code.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  // Counts the lines that occur nowhere in the other text, repeats included. Position and number
  // of occurrences do not matter: x, x, y against x gives 1, and merely reordered lines give 0.
  static std::size_t missing_from(const std::vector<std::string>& these, const std::vector<std::string>& others) {
    std::size_t n = 0;
    for (const auto& line : these)
      if (std::find(others.begin(), others.end(), line) == others.end()) ++n;
    return n;
  }
  // A plain text search, so "fn main" inside a comment or a string also makes it a program.
  static std::string mode_of(const std::string& code) {
    return code.find("fn main") != std::string::npos ? "program" : "statements";
  }

  // Returns the index of the new tab. Tabs are never removed, so an index and active_ stay valid,
  // and ids are not reused.
  std::size_t add(const std::string& name, const std::string& code) {
    tabs_.push_back(Tab{"tab-" + std::to_string(next_id_++), name, code});
    return tabs_.size() - 1;
  }
  // Without a tab_id the active tab is meant. A tab_id that is not a string, or that no tab has,
  // finds nothing, and the caller answers with a refusal.
  std::optional<std::size_t> find(const Json& args) const {
    if (!args.contains("tab_id")) {
      // With no tabs active_ is still 0 and points at nothing.
      if (tabs_.empty()) return std::nullopt;
      return active_;
    }
    for (std::size_t i = 0; i < tabs_.size(); ++i)
      if (args["tab_id"].is_string() && tabs_[i].id == args["tab_id"].get<std::string>()) return i;
    return std::nullopt;
  }
  // The entry of one tab in list_tabs: it gives the number of lines, whereas info() carries the
  // code itself.
  Json summary(std::size_t i) const {
    const Tab& tab = tabs_[i];
    Json s = {{"tab_id", tab.id}, {"name", tab.name}};
    if (tab.path) s["path"] = *tab.path;
    s["mode"] = mode_of(tab.code);
    s["is_active"] = i == active_;
    s["is_running"] = false;
    s["dirty"] = tab.dirty;
    s["lines"] = lines_of(tab.code).size();
    return s;
  }
  Json info(std::size_t i) const {
    const Tab& tab = tabs_[i];
    return Json{{"tab_id", tab.id},          {"name", tab.name},          {"code", tab.code},
                {"mode", mode_of(tab.code)}, {"is_active", i == active_}, {"is_running", false},
                {"tab_count", tabs_.size()}};
  }

  std::mutex mutex_;
  std::string confirm_;
  std::vector<Tab> tabs_;
  std::size_t active_ = 0;
  int next_id_ = 1;
};

// send() may take only part of the bytes, so the rest is sent again until all are gone.
// MSG_NOSIGNAL turns a client that has left into a false result instead of a SIGPIPE.
bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// An entry for the op itself wins over "*", and an empty string means no fault. With hello=silent
// and *=close, a hello gets no answer and every other op closes the connection.
std::string fault_for(const Options& options, const std::string& op) {
  if (auto it = options.faults.find(op); it != options.faults.end()) return it->second;
  if (auto it = options.faults.find("*"); it != options.faults.end()) return it->second;
  return {};
}

/// Serves one connection until the client closes it or a fault ends it.
void serve(int fd, int connection, const Options& options, Window& window) {
  record(Json{{"conn", connection}, {"event", "accepted"}});
  // Bytes after the last line feed wait here, since a request may arrive in several reads or
  // several requests in one.
  std::string pending;
  std::size_t received = 0;
  char block[65536];
  bool open = true;
  while (open) {
    ssize_t n = ::recv(fd, block, sizeof(block), 0);
    // 0 means that the client closed its end, a negative value is an error; both end the
    // connection.
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
    pending.append(block, static_cast<std::size_t>(n));
    std::size_t end;
    // open is tested again for each line, so a fault that ends the connection also drops requests
    // already in the buffer.
    while (open && (end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      record(Json{{"conn", connection}, {"event", "line"}, {"line", line}});
      // Parsing does not throw here: an unreadable line yields a value that is no object, which
      // leads to an empty op, a null id and empty args, and so to an "unsupported" refusal.
      Json request = Json::parse(line, nullptr, false);
      const std::string op =
          request.is_object() && request.value("op", Json()).is_string() ? request["op"].get<std::string>() : "";
      const Json id = request.is_object() ? request.value("id", Json()) : Json();
      const Json args = request.is_object() && request.contains("args") ? request["args"] : Json::object();
      const std::string fault = fault_for(options, op);

      // These two faults come before window.handle, so the request is recorded but changes no tab,
      // and no "answer" entry follows.
      if (fault == "silent") continue;
      if (fault == "close") {
        open = false;
        break;
      }
      Json answer = Json::object();
      answer["id"] = id;
      // Kept in a named variable because items() only refers to the object and the loop needs it
      // alive.
      const Json handled = window.handle(op, args);
      for (const auto& [key, value] : handled.items()) answer[key] = value;
      // All faults from here on alter only the reply; the operation itself has already taken
      // effect. An id of 4 goes out as 1004, and an id that is no number as 1000.
      if (fault == "wrong-id") answer["id"] = id.is_number() ? id.get<std::uint64_t>() + 1000 : 1000;
      if (fault == "no-id") answer.erase("id");
      if (fault == "null-result") answer = Json{{"id", id}, {"ok", true}};
      if (fault.starts_with("refuse:"))
        answer = Json{{"id", id}, {"ok", false}, {"error", "The window refused."}, {"code", fault.substr(7)}};
      if (fault.starts_with("result:"))
        answer = Json{{"id", id}, {"ok", true}, {"result", Json::parse(fault.substr(7))}};
      // The window's lock is already released, so the delay holds up this connection alone.
      if (fault.starts_with("late:"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(fault.substr(5))));

      std::string text = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
      if (fault == "garbage") text = "this is not json";
      bool sent = true;
      if (fault == "split") {
        // The last piece takes what the division leaves over: 10 bytes go out as 3, 3 and 4. The
        // line feed follows as a fourth piece, and the pauses make it likely that the client needs
        // several reads.
        const std::size_t third = text.size() / 3;
        for (std::size_t start : {std::size_t{0}, third, 2 * third}) {
          sent = sent && write_all(fd, text.substr(start, start == 2 * third ? std::string::npos : third));
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        sent = sent && write_all(fd, "\n");
      } else if (fault == "crlf") {
        sent = write_all(fd, text + "\r\n");
      } else if (fault == "double") {
        // Both copies carry the same id, so the second one is an answer that no request is waiting
        // for.
        sent = write_all(fd, text + "\n" + text + "\n");
      } else if (fault == "eof-no-newline") {
        // Closing the connection is then the only sign that the answer is complete.
        sent = write_all(fd, text);
        open = false;
      } else {
        sent = write_all(fd, text + "\n");
      }
      // Written after sending, so a test that waits for this entry knows the reply has left.
      // "sent" is false when the client was already gone.
      record(Json{{"conn", connection}, {"event", "answer"}, {"op", op}, {"sent", sent}});
      // This thread is the connection's only reader, so while it sleeps the client's bytes pile up
      // in the socket buffer and its writes can come to a halt.
      if (op == "hello" && connection == 1 && options.stall_first_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(options.stall_first_ms));
    }
  }
  // "bytes" counts everything received, including an unfinished last line and requests dropped by
  // a fault.
  record(Json{{"conn", connection}, {"event", "closed"}, {"bytes", received}});
  ::close(fd);
}

void on_term(int) {
  ::unlink(socket_path.c_str());
  // Leaves without running destructors, as connection threads may still be using the globals. The
  // record loses nothing written so far, since each entry is flushed.
  std::_Exit(0);
}

// Reads flags and values in pairs. An unknown flag gives no options at all, and main then prints
// the usage text.
std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    std::string value = argv[i + 1];
    // Cuts at the first "=", so the value may contain more of them: "t=x = 1" gives "t" and "x =
    // 1". Without any "=" it fails, and the flag falls through the chain to the final return.
    auto split = [&](std::string& a, std::string& b) {
      auto eq = value.find('=');
      if (eq == std::string::npos) return false;
      a = value.substr(0, eq);
      b = value.substr(eq + 1);
      return true;
    };
    std::string a, b;
    if (flag == "--socket") options.socket = value;
    else if (flag == "--record") options.record = value;
    else if (flag == "--fault" && split(a, b)) options.faults[a] = b;
    else if (flag == "--confirm") options.confirm = value;
    else if (flag == "--tab" && split(a, b)) options.tabs.emplace_back(a, b);
    else if (flag == "--listen-as-uid") options.listen_as = static_cast<uid_t>(std::stoul(value));
    else if (flag == "--socket-owner") options.socket_owner = static_cast<uid_t>(std::stoul(value));
    else if (flag == "--backlog") options.backlog = std::stoi(value);
    else if (flag == "--accept-after-ms") options.accept_after_ms = std::stoi(value);
    else if (flag == "--stall-first-ms") options.stall_first_ms = std::stoi(value);
    else return std::nullopt;
  }
  if (options.socket.empty() || options.record.empty()) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::cerr << "usage: window_double_helper --socket PATH --record FILE [options]\n";
    return 2;
  }
  // Opened for appending, so a double started again on the same file adds to the earlier entries.
  record_file.open(options->record, std::ios::app);
  if (!record_file) {
    std::cerr << "cannot open " << options->record << "\n";
    return 1;
  }
  // Must be set before the handler below is installed, which unlinks this path.
  socket_path = options->socket;
  std::signal(SIGTERM, on_term);
  std::signal(SIGPIPE, SIG_IGN);

  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure is zeroed and its last byte left alone, so the path stays null-terminated.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  ::unlink(socket_path.c_str());
  // Binding fails if the path already exists, hence the unlink before it: a double ended by
  // SIGKILL leaves its file behind.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    std::perror("bind");
    return 1;
  }
  // Comes before the change of user, which may take away the right to do this. A group of -1
  // leaves the group as it is.
  if (options->socket_owner && ::chown(socket_path.c_str(), *options->socket_owner, static_cast<gid_t>(-1)) != 0) {
    std::perror("chown");
    return 1;
  }
  // Credentials are taken at listen(): a client sees this uid as its peer.
  if (options->listen_as && (::setgid(*options->listen_as) != 0 || ::setuid(*options->listen_as) != 0)) {
    std::perror("setuid");
    return 1;
  }
  if (::listen(listener, options->backlog) != 0) {
    std::perror("listen");
    return 1;
  }
  // Printed only once listen() has succeeded, and std::endl flushes it, because the process that
  // started the double waits for this line before it connects.
  std::cout << "listening" << std::endl;

  // Clients can connect during this wait: the kernel queues them up to the backlog, and their
  // requests stay unanswered until accept.
  if (options->accept_after_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options->accept_after_ms));
  // This and the options live in main, which never leaves the loop below, so the references held
  // by detached threads stay valid.
  Window window(*options);
  // Numbers start at 1, which is the connection that --stall-first-ms looks for.
  for (int connection = 1;; ++connection) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread(serve, fd, connection, std::cref(*options), std::ref(window)).detach();
  }
}
