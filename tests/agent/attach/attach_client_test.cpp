/*
 * Runs `AttachClient` against a double of the window that listens on a Unix socket, and checks
 * both what the caller gets back and what the window saw. A test starts the double with options
 * that set its tabs, delays and faults, makes a client, and drives its coroutines with `run`. The
 * double records request lines, answers and closed connections; `lines`, `entries` and `wait_for`
 * read that record, and tests wait for an event there before relying on it.
 */
#include "agent/attach/attach_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "tests/agent/attach/attach_fixture.h"

namespace zephrin::test {
namespace {

using namespace std::chrono_literals;
using agent::AttachClient;
using agent::ToolError;
using core::async::awaitable;
using core::async::CancellationToken;
namespace asio = core::async::asio;

/// The display text of an operation's failure, or "ok".
template <class T>
std::string outcome(const agent::ToolResult<T>& result) {
  return result ? "ok" : result.error().display();
}

const std::string kLost =
    "The connection to Zephrin was lost after the request was sent ({}). It may or may not have been carried out; "
    "check the Zephrin window before trying again.";

std::string lost(const std::string& why) {
  std::string text = kLost;
  return text.replace(text.find("{}"), 2, why);
}

class AttachClientTest : public AttachTest {
 protected:
  agent::ToolResult<agent::OpenScriptInfo> get_open_script(AttachClient& client, std::optional<std::string> tab = {},
                                                           CancellationToken token = {}) {
    return run(client.get_open_script(agent::GetOpenScriptRequest{std::move(tab)}, token));
  }
};

// The operations share one connection, so the ids run from 1 for the greeting to 9. The lines are
// compared as text, which also fixes key order and number form, such as 60.0 for the time limit.
TEST_F(AttachClientTest, EachOperationSendsItsExactLineAndReadsItsRecord) {
  auto window = start_double({"--tab", "first=let x = 1;\nprintln!(\"{x}\");"});
  auto client = make_client();

  auto tabs = run(client->list_tabs({}));
  ASSERT_TRUE(tabs) << tabs.error().display();
  ASSERT_EQ(tabs->tabs.size(), 1u);
  EXPECT_EQ(tabs->tabs[0].name, "first");
  EXPECT_EQ(tabs->tabs[0].lines, 2u);

  EXPECT_EQ(get_open_script(*client)->code, "let x = 1;\nprintln!(\"{x}\");");
  // Given as b then a, but expected in the line as a then b: the table's keys are written in
  // sorted order.
  agent::CratesArg::Table crates{{"b", "2"}, {"a", Json{{"version", "1"}}}};
  auto opened = run(client->open_script({"fn main() {}", "second", agent::CratesArg::of_table(crates)}, {}));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->tab_id, "tab-2");
  EXPECT_EQ(opened->mode, "program");
  EXPECT_EQ(opened->tab_count, 2u);
  auto edit = run(client->set_open_script({"a\nb\nc", "tab-1"}, {}));
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->old_lines, 2u);
  EXPECT_EQ(edit->new_lines, 3u);
  auto ran = run(client->run_open_script({"tab-1", 60.0}, {}));
  ASSERT_TRUE(ran) << ran.error().display();
  EXPECT_EQ(ran->name, "first");
  EXPECT_EQ(ran->run.status, agent::RunState::success);
  auto output = run(client->get_last_output({"tab-1", 10}, {}));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->char_limit, 10u);
  EXPECT_EQ(output->segments.size(), 1u);
  auto allowed = run(client->confirm_action({"export_project", "Write it?", "code", "Script (1 lines)"}, {}));
  ASSERT_TRUE(allowed);
  EXPECT_TRUE(allowed->allowed);
  // A refusal by the window is an ordinary answer: the request still takes id 9 and appears in the
  // list below.
  EXPECT_EQ(get_open_script(*client, "tab-9").error().display(),
            "invalid arguments for window: There is no tab tab-9.");

  // The delimiter `j` is needed because the text of request 8 contains `)"`, which would end a
  // plain raw string.
  const std::vector<std::string> want{
      R"j({"id":1,"op":"hello","client_name":"unknown agent","protocol":1})j",
      R"j({"id":2,"op":"list_tabs","args":{},"protocol":0})j",
      R"j({"id":3,"op":"get_open_script","args":{},"protocol":0})j",
      R"j({"id":4,"op":"open_script","args":{"code":"fn main() {}","name":"second","crates":{"a":{"version":"1"},"b":"2"}},"protocol":0})j",
      R"j({"id":5,"op":"set_open_script","args":{"code":"a\nb\nc","tab_id":"tab-1"},"protocol":0})j",
      R"j({"id":6,"op":"run_open_script","args":{"tab_id":"tab-1","timeout_s":60.0},"protocol":0})j",
      R"j({"id":7,"op":"get_last_output","args":{"tab_id":"tab-1","max_chars":10},"protocol":0})j",
      R"j({"id":8,"op":"confirm_action","args":{"tool":"export_project","title":"Write it?","detail":"code","detail_label":"Script (1 lines)"},"protocol":0})j",
      R"j({"id":9,"op":"get_open_script","args":{"tab_id":"tab-9"},"protocol":0})j",
  };
  EXPECT_EQ(window->lines(), want);
}

TEST_F(AttachClientTest, HelloCarriesTheCleanedIdentityOfTheNextConnection) {
  auto window = start_double();
  auto client = make_client();
  // Expected as "claude code" and "1.2": the control byte and the outer blanks go, the inner space
  // stays.
  client->set_client_info("  claude\x07 code ", "  1.2\x07 ");
  ASSERT_TRUE(run(client->list_tabs({})));
  client->set_client_info("other", "");  // reaches the window only with a new connection
  ASSERT_TRUE(run(client->list_tabs({})));
  auto lines = window->lines();
  // One greeting and two `list_tabs`: the changed identity did not cause a reconnect.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"id":1,"op":"hello","client_name":"claude code","client_version":"1.2","protocol":1})");
  EXPECT_EQ(client->identity(), (agent::ClientIdentity{"other", std::nullopt}));
}

TEST_F(AttachClientTest, AChangedIdentityGreetsTheWindowOnTheNextConnection) {
  auto window = start_double({"--fault", "get_open_script=close"});
  auto client = make_client();
  client->set_client_info("first", "1");
  ASSERT_TRUE(run(client->list_tabs({})));
  client->set_client_info("second", "");
  EXPECT_FALSE(get_open_script(*client)) << "the window closes the connection instead of answering";
  ASSERT_TRUE(window->wait_for("closed", 1));
  ASSERT_TRUE(run(client->list_tabs({})));
  std::vector<Json> hellos;
  for (const auto& line : window->lines())
    if (auto j = Json::parse(line); j["op"] == "hello") hellos.push_back(j);
  ASSERT_EQ(hellos.size(), 2u);
  EXPECT_EQ(hellos[0]["client_name"], "first");
  EXPECT_EQ(hellos[1]["client_name"], "second");
  // An empty version leaves the key out altogether instead of sending an empty string.
  EXPECT_FALSE(hellos[1].contains("client_version")) << hellos[1].dump();
}

// Each case asks for the script under a fault and then lists the tabs, which shows whether the
// client recovered. After `double` the first answer is accepted and its second copy is still
// unread, so it is `list_tabs` that meets an answer with the wrong id. A broken answer yields the
// lost-connection text, since the request may have run; a bad result or a refusal yields its own
// message.
TEST_F(AttachClientTest, WireFaultsOfAnAnswer) {
  struct Case {
    std::string fault;
    std::string first;  // outcome of the faulty operation
    std::string next;   // outcome of list_tabs after it
  } cases[] = {
      {"split", "ok", "ok"},
      {"crlf", "ok", "ok"},
      {"eof-no-newline", "ok", "ok"},  // the object before the end is the answer; the next call reconnects
      {"double", "ok", lost("Zephrin answered a different request than the one sent")},
      {"garbage",
       lost("Zephrin sent an unreadable response (parse error at line 1, column 2: syntax error while "
            "parsing value - invalid literal; last read: 'th')"),
       "ok"},
      {"close", lost("Zephrin closed the connection"), "ok"},
      {"no-id", lost("Zephrin answered a different request than the one sent"), "ok"},
      {"wrong-id", lost("Zephrin answered a different request than the one sent"), "ok"},
      {"null-result",
       "Zephrin sent an unexpected get_open_script result: invalid type: null, expected struct OpenScriptInfo", "ok"},
      {"result:[]",
       "Zephrin sent an unexpected get_open_script result: invalid length 0, expected struct OpenScriptInfo with 7 "
       "elements",
       "ok"},
      {"refuse:denied", "The user declined: The window refused.", "ok"},
      {"refuse:bad-request", "invalid arguments for window: The window refused.", "ok"},
      {"refuse:unsupported", "The window refused.", "ok"},
      {"refuse:later", "The window refused.", "ok"},
  };
  for (const Case& c : cases) {
    // The loop's windows use the same record file; removing it keeps the previous case's entries
    // out.
    std::filesystem::remove(record_path());
    auto window = start_double({"--tab", "a=1", "--fault", "get_open_script=" + c.fault});
    auto client = make_client();
    EXPECT_EQ(outcome(get_open_script(*client)), c.first) << c.fault;
    EXPECT_EQ(outcome(run(client->list_tabs({}))), c.next) << c.fault;
  }
}

// When the greeting breaks off or is answered wrongly, the error says that the connection failed,
// not that it was lost after sending: `list_tabs` itself was never sent and cannot have been
// carried out.
TEST_F(AttachClientTest, AFailedGreetingIsNeverKeptOrRetried) {
  struct Case {
    std::string fault;
    std::string outcome;
  } cases[] = {
      {"refuse:unsupported", "The window refused."},
      {"close", "The connection to Zephrin failed: Zephrin closed the connection"},
      {"wrong-id", "The connection to Zephrin failed: Zephrin answered a different request than the one sent"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(record_path());
    auto window = start_double({"--fault", "hello=" + c.fault});
    auto client = make_client();
    EXPECT_EQ(outcome(run(client->list_tabs({}))), c.outcome) << c.fault;
    EXPECT_EQ(window->lines().size(), 1u) << c.fault;  // the hello only, once
  }
}

// The answer comes after 800 ms but the client waits only 300 ms. Request 3 times out, request 4
// reads its late answer on the kept connection and fails on the id, and the call after that greets
// again as request 5 and succeeds as request 6.
TEST_F(AttachClientTest, ATimeOutKeepsTheConnectionAndTheLateAnswerFailsTheNextOperation) {
  auto window = start_double({"--tab", "a=1", "--fault", "get_open_script=late:800"});
  auto client = make_client(300ms);
  // Greeted first, so a slow start of the window cannot be what times out.
  ASSERT_EQ(outcome(run(client->list_tabs({}))), "ok");
  EXPECT_EQ(outcome(get_open_script(*client)), std::string(agent::kAnswerTimedOut));
  EXPECT_TRUE(client->is_listening());
  // Waits until the late answer is written; otherwise the next call could run out of its own 300
  // ms first, as about 500 ms are still to go.
  ASSERT_TRUE(window->wait_for("answer", 3));  // hello, the tabs and the late answer
  EXPECT_EQ(outcome(run(client->list_tabs({}))), lost("Zephrin answered a different request than the one sent"));
  EXPECT_EQ(outcome(run(client->list_tabs({}))), "ok");
  // The double serves each connection on a thread of its own: the first one's last request may
  // still be unread there when the second connection has been answered. Its end comes after it.
  ASSERT_TRUE(window->wait_for("closed", 1));
  // Each request as (id, connection, op), in id order: the double reads both connections at once,
  // so the first one's last request can be logged after the second's greeting.
  std::vector<std::tuple<int, int, std::string>> lines;
  for (const Json& e : window->entries()) {
    if (e["event"] != "line") continue;
    const Json request = Json::parse(e["line"].get<std::string>());
    lines.emplace_back(request["id"].get<int>(), e["conn"].get<int>(), request["op"].get<std::string>());
  }
  std::sort(lines.begin(), lines.end());
  // Ids keep growing across connections: the second hello is request 5.
  const std::vector<std::tuple<int, int, std::string>> want{{1, 1, "hello"},           {2, 1, "list_tabs"},
                                                            {3, 1, "get_open_script"}, {4, 1, "list_tabs"},
                                                            {5, 2, "hello"},           {6, 2, "list_tabs"}};
  EXPECT_EQ(lines, want);
}

// Unlike a late answer, a half-written line cannot be left behind: the next request would be
// appended to its unfinished text. The client therefore has to close and greet again.
TEST_F(AttachClientTest, ARequestCutOffByTheTimeOutIsNotFinishedOnTheSameConnection) {
  auto window = start_double({"--stall-first-ms", "1500"});
  auto client = make_client(400ms);
  // Far more than the socket holds: the writing is still going on when the time runs out.
  agent::OpenScriptRequest big{std::string(16 << 20, 'x')};
  EXPECT_EQ(outcome(run(client->open_script(big, {}))), std::string(agent::kAnswerTimedOut));
  ASSERT_TRUE(window->wait_for("closed", 1));
  EXPECT_EQ(outcome(run(client->list_tabs({}))), "ok");
  std::vector<std::pair<int, std::string>> lines;
  for (const Json& e : window->entries())
    if (e["event"] == "line") lines.emplace_back(e["conn"].get<int>(), Json::parse(e["line"].get<std::string>())["op"]);
  // No `open_script` on either connection: the cut-off request never became a whole line.
  const std::vector<std::pair<int, std::string>> want{{1, "hello"}, {2, "hello"}, {2, "list_tabs"}};
  EXPECT_EQ(lines, want);
}

// Here the time-out hits the greeting, so no greeted connection exists to be kept and the window
// sees it closed, in contrast to a time-out of a later operation.
TEST_F(AttachClientTest, AGreetingThatNeverComesTimesOutWithoutKeepingTheConnection) {
  auto window = start_double({"--fault", "hello=silent"});
  auto client = make_client(200ms);
  EXPECT_EQ(outcome(run(client->list_tabs({}))), std::string(agent::kAnswerTimedOut));
  ASSERT_TRUE(window->wait_for("closed", 1));
}

TEST_F(AttachClientTest, CancellingDropsTheConnectionAndTheNextOperationGreetsAgain) {
  auto window = start_double({"--tab", "a=1", "--fault", "run_open_script=late:1500"});
  auto client = make_client();
  CancellationToken token;
  // Takes the token by value so that the coroutine frame holds its own copy; the copies share one
  // state, which is why cancelling here stops the operation in `both`.
  auto cancel_soon = [](CancellationToken to_cancel) -> awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
    co_await timer.async_wait(asio::use_awaitable);
    to_cancel.cancel();
  };
  auto both = [&]() -> awaitable<agent::ToolResult<agent::WindowRunResult>> {
    using namespace asio::experimental::awaitable_operators;
    agent::RunOpenScriptRequest request;  // named: g++ 12 coroutines: see ARCHITECTURE.md
    // `&&` runs both at once and finishes when both have: the cancel fires after 200 ms, well
    // before the answer due at 1500 ms. The timer part gives no value, so the operation's result
    // is what remains.
    co_return co_await (client->run_open_script(request, token) && cancel_soon(token));
  };
  auto result = run(both());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ToolError::Kind::Cancelled);
  ASSERT_TRUE(window->wait_for("closed", 1));
  EXPECT_EQ(outcome(run(client->list_tabs({}))), "ok");
  EXPECT_EQ(Json::parse(window->lines().back())["op"], "list_tabs");
  EXPECT_EQ(Json::parse(window->lines()[2])["op"], "hello");
}

// The answer to `get_open_script` is held back for 300 ms, so `list_tabs` is started while the
// connection is still in use.
TEST_F(AttachClientTest, ConcurrentOperationsAreSerialised) {
  auto window = start_double({"--tab", "a=1", "--fault", "get_open_script=late:300"});
  auto client = make_client();
  auto both = [&]() -> awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    agent::GetOpenScriptRequest request;
    CancellationToken token;
    auto [a, b] = co_await (client->get_open_script(request, token) && client->list_tabs(token));
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
  };
  run(both());
  // Every request line arrives after the answer to the one before it was written.
  double last_answer = -1;
  int lines = 0;
  for (const Json& e : window->entries()) {
    if (e["event"] == "line") {
      EXPECT_GE(e["t_ms"].get<double>(), last_answer) << e.dump();
      ++lines;
    }
    if (e["event"] == "answer") last_answer = e["t_ms"].get<double>();
  }
  // One greeting and two requests: both operations used the same connection.
  EXPECT_EQ(lines, 3);
}

// Covers two ways of vanishing. After SIGTERM nothing listens any more, so the call ends in the
// no-window error; after SIGKILL a second window has taken over the path, and the call reaches it.
// In neither case does the caller see the lost-connection text.
TEST_F(AttachClientTest, AVanishedWindowIsRetriedOnceOnAFreshConnection) {
  auto window = start_double({"--tab", "a=1"});
  auto client = make_client();
  ASSERT_TRUE(run(client->list_tabs({})));
  window->signal(SIGTERM);
  EXPECT_TRUE(client->is_listening());  // attached: no probe
  EXPECT_EQ(outcome(run(client->list_tabs({}))), std::string(agent::kNoWindowListening));
  EXPECT_FALSE(client->is_listening());

  std::filesystem::remove(record_path());
  auto first = start_double({"--tab", "a=1"});
  ASSERT_TRUE(run(client->list_tabs({})));
  first->signal(SIGKILL);  // leaves its socket file behind
  auto second = start_double({"--tab", "b=2"});
  auto tabs = run(client->list_tabs({}));
  ASSERT_TRUE(tabs) << tabs.error().display();
  // Tab b exists only in the second window, so the answer came over the new connection.
  EXPECT_EQ(tabs->tabs[0].name, "b");
}

TEST_F(AttachClientTest, NoWindowAndAStaleSocketAreNotListening) {
  auto client = make_client();
  EXPECT_FALSE(client->is_listening());
  EXPECT_EQ(outcome(run(client->list_tabs({}))), std::string(agent::kNoWindowListening));
  auto window = start_double();
  EXPECT_TRUE(client->is_listening());
  window->signal(SIGKILL);
  // Proves that the killed window left its socket file, so the next check meets a dead socket and
  // not a missing path. `symlink_status` looks at the entry itself without following it.
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(socket_path())));
  EXPECT_FALSE(client->is_listening());
  EXPECT_EQ(outcome(run(client->list_tabs({}))), std::string(agent::kNoWindowListening));
}

/// Fills a listener's backlog of one with a connection of its own.
int occupy(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  // Connecting succeeds without an accept, as the kernel queues the connection; the caller owns
  // the descriptor and closes it. `EXPECT` is used because `ASSERT` needs a function returning
  // void.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  return fd;
}

// A full backlog differs from no listener: `is_listening` is true, and connecting is repeated. The
// first window would accept only after 10 s, beyond the 300 ms connect limit, so the call gives
// up; the second accepts after 600 ms and the call succeeds.
TEST_F(AttachClientTest, ABusyWindowIsTriedAgainUntilTheConnectTimeOut) {
  {
    auto window = start_double({"--backlog", "0", "--accept-after-ms", "10000"});
    int held = occupy(socket_path());
    auto client = make_client(20s, 300ms);
    EXPECT_TRUE(client->is_listening());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(run(client->list_tabs({}))), std::string(agent::kNoWindowListening));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    ::close(held);
  }
  std::filesystem::remove(record_path());
  auto window = start_double({"--backlog", "0", "--accept-after-ms", "600"});
  int held = occupy(socket_path());
  auto client = make_client();
  EXPECT_EQ(outcome(run(client->list_tabs({}))), "ok");
  ::close(held);
}

// Checks the rule without a window or root rights: the first id may be the user or root, the
// second must be the user. So {0, 1000} passes while {1000, 0} does not.
TEST(AttachOwnerCheck, NamesAFailedLookUpApartFromAnUntrustedOwner) {
  namespace platform = core::platform;
  constexpr platform::UserId kMe = 1000;
  struct Case {
    core::Result<platform::LocalPeer> peer;
    std::string outcome;
  };
  const Case cases[] = {
      {platform::LocalPeer{kMe, kMe}, "ok"},
      {platform::LocalPeer{0, kMe}, "ok"},
      {platform::LocalPeer{65534, kMe}, std::string(agent::kOwnedByAnotherUser)},
      {platform::LocalPeer{kMe, 0}, std::string(agent::kOwnedByAnotherUser)},
      {std::unexpected(core::os_error(ENOTSOCK)),
       "Could not check who owns the attach pipe: " + core::os_error(ENOTSOCK).text()},
  };
  for (const Case& c : cases) {
    const auto checked = agent::check_attach_owner(c.peer, kMe);
    EXPECT_EQ(checked ? "ok" : checked.error().display(), c.outcome);
  }
}

// The owner check comes before the greeting, so both set-ups must show a connection closed with 0
// bytes received, not merely an error at the caller.
TEST_F(AttachClientTest, AWindowOfAnotherUserHearsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the window as another user";
  struct Case {
    std::vector<std::string> options;
  } cases[] = {
      {{"--listen-as-uid", "65534"}},  // listening as nobody on our file
      {{"--socket-owner", "65534"}},   // our process, but the file belongs to nobody
  };
  for (const Case& c : cases) {
    std::filesystem::remove(record_path());
    auto window = start_double(c.options);
    auto client = make_client();
    EXPECT_EQ(outcome(run(client->list_tabs({}))), std::string(agent::kOwnedByAnotherUser));
    // Also guards the loop below: without a `closed` entry its check would never run.
    ASSERT_TRUE(window->wait_for("closed", 1));
    for (const Json& e : window->entries()) {
      if (e["event"] == "closed") {
        EXPECT_EQ(e["bytes"], 0) << c.options[0];
      }
    }
  }
}

}  // namespace
}  // namespace zephrin::test
