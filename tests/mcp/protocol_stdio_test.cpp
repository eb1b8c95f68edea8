// The protocol layer end to end: a test server built on it (toy_server_helper) spoken to over real
// pipes, with good and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/mcp/toy_connection.h"
#include "tests/support/temp_dir.h"

namespace zephrin::test {
namespace {

// Gives 0 both for an answer without an error and for an error without a code, so comparing the
// outcome with a negative code fails on either. The tests can therefore check a refusal in one
// step, without first asserting that an error is there.
int error_code_of(const J& answer) { return answer.contains("error") ? answer["error"].value("code", 0) : 0; }

TEST(ProtocolHandshake, AnswersTheClientsRevisionOrTheNewestHandshakeRevision) {
  struct Case {
    std::string requested;
    std::string answered;
  };
  // The fallback is not the nearest revision but the newest handshake one: 1999-01-01 is older
  // than everything on offer and still gets 2025-11-25, exactly as 2099-01-01 does.
  const Case cases[] = {
      {"2024-11-05", "2024-11-05"},
      {"2025-03-26", "2025-03-26"},
      {"2025-06-18", "2025-06-18"},
      {"2025-11-25", "2025-11-25"},
      // The stateless revision has no initialize; a client asking for it this way gets a session.
      {"2026-07-28", "2025-11-25"},
      {"2099-01-01", "2025-11-25"},
      {"1999-01-01", "2025-11-25"},
  };
  for (const auto& c : cases) {
    // A fresh server for each case, because a connection accepts a single initialize and would
    // refuse the second case's.
    ServerConnection server(toy_server_path());
    J answer = server.initialize(c.requested);
    ASSERT_TRUE(answer.contains("result")) << c.requested << ": " << answer.dump();
    const J& result = answer["result"];
    EXPECT_EQ(answer["id"], 0);
    EXPECT_EQ(result["protocolVersion"], c.answered) << c.requested;
    EXPECT_EQ(result["capabilities"], (J{{"tools", {{"listChanged", true}}}}));
    EXPECT_EQ(result["serverInfo"], (J{{"name", "toy-server"}, {"version", "1.2.3"}}));
    EXPECT_EQ(result["instructions"], "A toy server for protocol tests.");
    EXPECT_FALSE(result.contains("resultType")) << "handshake results keep their revision's shape";
    // Comparing the whole answer, not just its result, also catches stray members. The ping shows
    // that the session is usable whichever revision was agreed.
    EXPECT_EQ(server.call(request(1, "ping")), (J{{"jsonrpc", "2.0"}, {"id", 1}, {"result", J::object()}}));
    EXPECT_EQ(server.finish(), 0);
  }
}

TEST(ProtocolHandshake, RejectsMalformedInitializeAndKeepsServing) {
  ServerConnection server(toy_server_path());
  // Covers missing params, a missing version, and then one wrongly typed member at a time. The
  // last two carry a valid version, so a server that looked at the version alone would accept
  // them.
  const J bad_params[] = {nullptr,
                          J::object(),
                          {{"protocolVersion", 20251125}},
                          {{"protocolVersion", "2025-11-25"}, {"capabilities", "all"}},
                          {{"protocolVersion", "2025-11-25"}, {"clientInfo", 3}}};
  int id = 0;
  for (const auto& params : bad_params) {
    // These are well-formed requests with bad params, hence -32602 and not -32600, and each
    // refusal carries the id of its own request.
    J answer = server.call(request(++id, "initialize", params));
    EXPECT_EQ(error_code_of(answer), -32602) << params.dump();
    EXPECT_EQ(answer["id"], id);
  }
  // Nothing is open yet: a request that belongs to a session is refused, ping is not.
  EXPECT_EQ(error_code_of(server.call(request("early", "tools/list"))), -32602);
  EXPECT_EQ(server.call(request("p", "ping"))["result"], J::object());
  // The refused attempts have not used up the one initialize a connection may have, so a proper
  // one still opens the session.
  EXPECT_TRUE(server.initialize()["result"].is_object());
  EXPECT_EQ(server.finish(), 0);
}

TEST(ProtocolHandshake, ASecondInitializeIsRefusedAndTheSessionKeepsItsRevision) {
  ServerConnection server(toy_server_path());
  ASSERT_EQ(server.initialize("2025-11-25")["result"]["protocolVersion"], "2025-11-25");
  // Batches belong to 2025-03-26 alone: still refused after an initialize that asked for it.
  J again = server.call(initialize_request("2025-03-26", 1));
  EXPECT_EQ(again["id"], 1) << server.last_raw();
  EXPECT_EQ(again["error"], (J{{"code", -32600},
                               {"message",
                                "Invalid Request: initialize was already answered on "
                                "this connection"}}));
  // The batch is the probe for the revision in force. Had the second initialize switched the
  // session to 2025-03-26, two ping results would come back in an array; the refusal is a single
  // error object.
  J batch = server.call(J::array({request(2, "ping"), request(3, "ping")}));
  EXPECT_EQ(error_code_of(batch), -32600) << server.last_raw();
  EXPECT_EQ(server.call(request(4, "ping"))["result"], J::object());
  EXPECT_EQ(server.finish(), 0);
}

TEST(ProtocolBadInput, EveryLineIsAnsweredAsJsonRpcSaysAndServingGoesOn) {
  // One line of input and what must come back. A null id covers two situations: with an error code
  // it is the id the answer must show, and with code -1 it is not looked at.
  struct Case {
    std::string line;
    J id;                // the id the answer must carry
    int code;            // 0: a result; -1: no answer at all
    J result = nullptr;  // when given, the exact result
  };
  // The value is 2^53 + 1. A double can hold 9007199254740992 and 9007199254740994 but nothing
  // between them, so a server that passed ids through a double would echo a different number.
  const std::string big = "9007199254740993";  // not a double: must come back digit for digit
  // The cases run in order on one connection, so a surplus or missing answer also upsets the cases
  // after it. Ids such as 5 and 6 appear twice without clashing, because the first request has
  // been answered by the time the second is sent; an id must be unique only while its request is
  // in progress.
  const Case cases[] = {
      {"{not json", nullptr, -32700},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"", nullptr, -32700},
      {"\xff\xfe{}", nullptr, -32700},
      // a number past the range of a double is valid JSON, read as an infinity
      {R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"n":1e400}})", 5, 0, J::object()},
      {R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})", nullptr, -32600},
      // a raw NUL ends nothing: what follows it is never dropped unread
      {std::string(R"({"jsonrpc":"2.0","id":2,"method":"ping"})") + '\0' +
           R"({"jsonrpc":"2.0","id":3,"method":"ping"} junk)",
       nullptr, -32700},
      {std::string(R"({"jsonrpc":"2.0","id":2,"method":"pi)") + '\0' + R"(ng"})", nullptr, -32700},
      {"[]", nullptr, -32600},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", nullptr, -32600},  // no batches in 2025-11-25
      {R"("just a string")", nullptr, -32600},
      {"42", nullptr, -32600},
      {"null", nullptr, -32600},
      // ids: strings and integers are echoed, anything else is refused with a null id
      {R"({"jsonrpc":"2.0","id":"abc","method":"ping"})", "abc", 0, J::object()},
      {R"({"jsonrpc":"2.0","id":"","method":"ping"})", "", 0, J::object()},
      {R"({"jsonrpc":"2.0","id":-7,"method":"ping"})", -7, 0, J::object()},
      {R"({"jsonrpc":"2.0","id":)" + big + R"(,"method":"ping"})", J::parse(big), 0, J::object()},
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})", J::parse("18446744073709551615"), 0,
       J::object()},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", nullptr, -32600},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", nullptr, -32600},
      {R"({"jsonrpc":"2.0","id":2.0,"method":"ping"})", nullptr, -32600},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", nullptr, -32600},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", nullptr, -32600},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", nullptr, -32600},
      // malformed requests keep their id when it could be read
      {R"({"jsonrpc":"1.0","id":3,"method":"ping"})", 3, -32600},
      {R"({"id":4,"method":"ping"})", 4, -32600},
      {R"({"jsonrpc":"2.0","id":5,"method":7})", 5, -32600},
      {R"({"jsonrpc":"2.0","id":6,"method":"ping","params":"x"})", 6, -32600},
      {R"({"jsonrpc":"2.0","id":6})", 6, -32600},
      {R"({"jsonrpc":"2.0"})", nullptr, -32600},
      // methods
      {R"({"jsonrpc":"2.0","id":"m1","method":"no/such/method"})", "m1", -32601},
      {R"({"jsonrpc":"2.0","id":"m2","method":"logging/setLevel","params":{"level":"debug"}})", "m2", -32601},
      {R"({"jsonrpc":"2.0","id":"m3","method":"resources/read","params":{"uri":"x:y"}})", "m3", -32601},
      {R"({"jsonrpc":"2.0","id":"m4","method":"prompts/get","params":{"name":"p"}})", "m4", -32601},
      {R"({"jsonrpc":"2.0","id":"m5","method":"tasks/get","params":{"taskId":"t"}})", "m5", -32601},
      {R"({"jsonrpc":"2.0","id":"m6","method":"server/discover"})", "m6", -32601},
      {R"({"jsonrpc":"2.0","id":"m7","method":"subscriptions/listen","params":{"notifications":{}}})", "m7", -32601},
      {R"({"jsonrpc":"2.0","id":"d1","method":"prompts/list"})", "d1", 0, {{"prompts", J::array()}}},
      {R"({"jsonrpc":"2.0","id":"d2","method":"resources/list","params":{}})", "d2", 0, {{"resources", J::array()}}},
      {R"({"jsonrpc":"2.0","id":"d3","method":"resources/templates/list"})",
       "d3",
       0,
       {{"resourceTemplates", J::array()}}},
      {R"({"jsonrpc":"2.0","id":"d4","method":"completion/complete","params":{"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a","value":"b"}}})",
       "d4",
       0,
       {{"completion", {{"values", J::array()}}}}},
      // params
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":[1]})", 7, -32602},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":3}})", 8, -32602},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call"})", 9, -32602},
      {R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"add","arguments":[1,2]}})", 10, -32602},
      {R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"no_such_tool"}})", 11, -32602},
      {R"({"jsonrpc":"2.0","id":12,"method":"ping","params":null})", 12, 0, J::object()},
      {"{\"jsonrpc\":\"2.0\",\"id\":13,\"method\":\"ping\"}\r", 13, 0, J::object()},
      {"  {\"jsonrpc\":\"2.0\",\"id\":14,\"method\":\"ping\"}  ", 14, 0, J::object()},
      // no answer: notifications (known or not), responses, blank lines
      {R"({"jsonrpc":"2.0","method":"notifications/whatever"})", nullptr, -1},
      {R"({"jsonrpc":"2.0","method":"ping"})", nullptr, -1},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":999}})", nullptr, -1},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled"})", nullptr, -1},
      {R"({"jsonrpc":"2.0","id":99,"result":{}})", nullptr, -1},
      {R"({"jsonrpc":"2.0","id":98,"error":{"code":1,"message":"x"}})", nullptr, -1},
      {"", nullptr, -1},
      {"   ", nullptr, -1},
  };
  ServerConnection server(toy_server_path());
  ASSERT_TRUE(server.initialize()["result"].is_object());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // These lines must be settled without next(), which would wait for an answer that is not due
    // or take one that belongs to a later case.
    if (c.code == -1) {
      server.send_raw(c.line);
      server.expect_no_answer(c.line);
      continue;
    }
    server.send_raw(c.line);
    J answer = server.next();
    EXPECT_EQ(answer.value("jsonrpc", ""), "2.0");
    // Presence is checked apart from the value. Many cases expect a null id, and an id left out
    // altogether must not pass for a null that was written.
    ASSERT_TRUE(answer.contains("id")) << server.last_raw();
    EXPECT_EQ(answer["id"], c.id) << server.last_raw();
    // The raw text is searched because comparing parsed values says less about the digits that
    // were sent. The search string has no space after the colon, so it also relies on the server
    // writing compact JSON.
    if (c.id.is_number_integer()) {  // digit for digit, not through a double
      EXPECT_NE(server.last_raw().find("\"id\":" + c.id.dump()), std::string::npos) << server.last_raw();
    }
    if (c.code == 0) {
      ASSERT_TRUE(answer.contains("result")) << server.last_raw();
      // A case that leaves its result out asks only that there is one.
      if (!c.result.is_null()) {
        EXPECT_EQ(answer["result"], c.result);
      }
    } else {
      EXPECT_EQ(error_code_of(answer), c.code) << server.last_raw();
      EXPECT_TRUE(answer["error"]["message"].is_string());
      EXPECT_FALSE(answer.contains("result"));
    }
    // The whole message must equal the method name, with no text around it. Parsing the case's
    // line again is possible here because a line refused with -32601 was valid JSON.
    if (c.code == -32601) {  // the message names the method
      EXPECT_EQ(answer["error"]["message"], J::parse(c.line)["method"]);
    }
  }
  EXPECT_EQ(server.finish(), 0);
  // An answer that came late to one of the lines that deserve none would turn up here.
  EXPECT_TRUE(server.rest().empty());
}

/// A memory figure of the process from /proc: "VmRSS" what it holds now, "VmHWM" the most so far.
std::size_t memory_bytes(pid_t pid, const std::string& figure) {
  // The /proc entry goes away with the process, so the figure has to be taken while the server is
  // still running, before finish().
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // A line reads like "VmHWM:    2048 kB". The colon keeps one name from matching a longer one,
    // stoull skips the blanks and stops before the unit, and the factor turns 2048 kB into 2097152
    // bytes.
    if (line.rfind(figure + ":", 0) == 0) return std::stoull(line.substr(figure.size() + 1)) * 1024;
  }
  // Zero means that the status file could not be opened or does not list the figure.
  return 0;
}

TEST(ProtocolBadInput, HugeLineIsSkippedInBoundedMemory) {
  ServerConnection server(toy_server_path());
  ASSERT_TRUE(server.initialize()["result"].is_object());
  // 100 MB: over the 64 MiB cap, and valid JSON had it been read.
  std::string line =
      R"({"jsonrpc":"2.0","id":"big","method":"tools/call","params":{"name":"echo","arguments":{"text":")";
  // The padding alone is 100,000,000 bytes against a cap of 67,108,864, so the server has to give
  // up on the line long before its closing quote arrives.
  line.append(100'000'000, 'x');
  line += R"("}}})";
  ASSERT_TRUE(server.child().write_line(line));
  // Drops this process's own copy before waiting for the answer. clear() alone would keep the 100
  // MB allocated.
  line.clear();
  line.shrink_to_fit();
  J answer = server.next();
  // The line is refused as unparsed and still comes back under its own id, which means the server
  // picks the id out while skipping the rest. Without it the client could not tell which request
  // failed.
  EXPECT_EQ(answer["id"], "big");
  EXPECT_EQ(error_code_of(answer), -32700);
  // The peak is read rather than the current figure, as a buffer could be freed again before the
  // answer is written. The line by itself is about 95.4 MiB, so holding it whole on top of the
  // process's own memory would pass 96 MiB, while a buffer that stops at the 64 MiB cap stays
  // below.
  EXPECT_LT(memory_bytes(server.child().pid(), "VmHWM"), std::size_t{96} << 20) << "the line was kept whole";
  J echo = server.call(request("after", "tools/call", {{"name", "echo"}, {"arguments", {{"text", "still here"}}}}));
  // The skipping must end exactly at the newline of the huge line; otherwise this request would be
  // swallowed with it or read from the middle.
  EXPECT_EQ(echo["result"]["structuredContent"], (J{{"text", "still here"}, {"length", 10}}));
  EXPECT_EQ(server.finish(), 0);
}

TEST(ProtocolBadInput, AnOverLongLineIsRefusedUnderItsTopLevelId) {
  struct Case {
    std::string head;  // before the padding, which is inside a string and takes the line over the cap
    std::string tail;
    J id;
  };
  // What counts is the id member of the outermost object, wherever it stands. One that follows the
  // padding is found, so the line is scanned to its end, and of two the last wins: 1 and then
  // "last" gives "last". Escapes are decoded before the id is echoed. An id inside params, inside
  // an array element or inside the text of a string does not count, and the answer then has a null
  // id.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":41,"method":"ping","params":{"pad":")", R"("}})", 41},
      {R"({"jsonrpc":"2.0","id":"a\"b\u00e9","method":"ping","params":{"pad":")", R"("}})", "a\"b\u00e9"},
      {R"({"jsonrpc":"2.0","method":"ping","params":{"pad":")", R"("},"id":42})", 42},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")", R"("},"id":"last"})", "last"},
      {R"({"jsonrpc":"2.0","method":"ping","params":{"id":43,"pad":")", R"("}})", nullptr},
      {R"([{"jsonrpc":"2.0","id":44,"method":"ping","params":{"pad":")", R"("}}])", nullptr},
      {R"({"jsonrpc":"2.0","method":"ping","params":{"pad":"\"id\":45,)", R"("}})", nullptr},
  };
  // One server takes all the lines in turn, so an id found in one must be forgotten before the
  // next: the case right after "last" expects null.
  ServerConnection server(toy_server_path());
  ASSERT_TRUE(server.initialize()["result"].is_object());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    std::string line = c.head;
    // One byte more than the cap in padding alone, 67,108,865 bytes, puts the line over it however
    // short the head and tail are.
    line.append((std::size_t{64} << 20) + 1, 'x');
    line += c.tail;
    ASSERT_TRUE(server.child().write_line(line));
    J answer = server.next();
    EXPECT_EQ(answer["id"], c.id) << server.last_raw();
    EXPECT_EQ(answer["error"],
              (J{{"code", -32700}, {"message", "Parse error: the line is longer than 67108864 bytes"}}));
  }
  EXPECT_EQ(server.call(request("after", "ping"))["result"], J::object());
  EXPECT_EQ(server.finish(), 0);
}

TEST(ProtocolBadInput, DeepNestingIsRefusedWithoutRecursing) {
  ServerConnection server(toy_server_path());
  ASSERT_TRUE(server.initialize()["result"].is_object());
  // A parser that called itself for every bracket would need a million nested calls and run out of
  // stack. The two million bytes of brackets stay far below the 64 MiB line cap, so it is the
  // depth that gets refused and not the length.
  const std::size_t n = 1'000'000;
  const std::string deep = std::string(n, '[') + std::string(n, ']');
  struct Case {
    std::string line;
    J id;
    int code;
  };
  // The code depends on whether a request can be made out around the deep part. Brackets alone
  // give a parse error with a null id; a readable envelope gives -32600 under its id, even when
  // that id comes after the million brackets.
  const Case cases[] = {
      {deep, nullptr, -32700},
      // A request too deep is refused under its id: the deep part is skipped, not parsed.
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":)" + deep + "}}", 1, -32600},
      {R"({"jsonrpc":"2.0","params":{"a":)" + deep + R"(},"method":"ping","id":"late"})", "late", -32600},
      {std::string(n, '{'), nullptr, -32700},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(server.child().write_line(c.line));
    J answer = server.next();
    // The first 40 characters are enough to tell the cases apart and keep a failure from printing
    // megabytes of brackets.
    EXPECT_EQ(answer["id"], c.id) << c.line.substr(0, 40);
    EXPECT_EQ(error_code_of(answer), c.code) << c.line.substr(0, 40);
  }
  // Brackets inside strings are text, and moderate nesting is fine.
  std::string text(n, '[');
  // The same million brackets, now inside a string, must not add to the depth, and the echoed
  // length shows that none of them was lost.
  J echo = server.call(request(2, "tools/call", {{"name", "echo"}, {"arguments", {{"text", text}}}}));
  EXPECT_EQ(echo["result"]["structuredContent"]["length"], n);
  // The 100 arrays sit inside params and the request object, 102 levels in all, which must stay
  // within the limit.
  std::string nested = R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"a":)" + std::string(100, '[') +
                       std::string(100, ']') + "}}";
  server.send_raw(nested);
  EXPECT_EQ(server.next()["result"], J::object());
  EXPECT_EQ(server.finish(), 0);
}

TEST(ProtocolBatches, AreAnsweredAsOneArrayInTheRevisionThatHasThem) {
  ServerConnection server(toy_server_path());
  ASSERT_EQ(server.initialize("2025-03-26")["result"]["protocolVersion"], "2025-03-26");
  // Six entries that should give five answers: the notification gets none, and the bare string
  // gets an error with a null id, since it has no id to read. The failures among them must not
  // spoil the ping and the sum beside them.
  J batch = J::array({request(1, "ping"), notification("notifications/whatever"),
                      request(2, "tools/call", {{"name", "add"}, {"arguments", {{"a", 1}, {"b", 2}}}}),
                      J("not a message"), request(3, "no/such"), initialize_request("2025-03-26", 4)});
  J answer = server.call(batch);
  ASSERT_TRUE(answer.is_array()) << server.last_raw();
  std::map<std::string, J> by_id;
  // Looking answers up by id keeps the test free of any order within the array. The key is the id
  // as JSON text, so the null id is found under "null".
  for (const auto& a : answer) by_id[a["id"].dump()] = a;
  // Counted on the array and not on the map, where two answers with the same id would collapse
  // into one.
  ASSERT_EQ(answer.size(), 5u) << server.last_raw();
  EXPECT_EQ(by_id["1"]["result"], J::object());
  EXPECT_EQ(by_id["2"]["result"]["structuredContent"], (J{{"sum", 3.0}}));
  EXPECT_EQ(error_code_of(by_id["null"]), -32600);
  EXPECT_EQ(error_code_of(by_id["3"]), -32601);
  EXPECT_EQ(error_code_of(by_id["4"]), -32600) << "initialize must not be batched";
  // A batch of notifications only is answered with nothing at all.
  server.send(J::array({notification("notifications/whatever"), notification("notifications/progress")}));
  server.expect_no_answer("notification batch");
  // An empty array is an error of its own even in the revision that has batches, unlike a batch of
  // notifications, which is silent.
  EXPECT_EQ(error_code_of(server.call(J::array())), -32600);
  EXPECT_EQ(server.finish(), 0);
}

TEST(ProtocolStateless, DiscoverAndRequestsCarryTheirRevisionInMeta) {
  ServerConnection server(toy_server_path());
  // No initialize is sent anywhere in this test. Each request has to bring its revision and
  // capabilities in _meta, and the server answers from that alone.
  J discover = server.call(request("d", "server/discover", {{"_meta", stateless_meta()}}));
  ASSERT_TRUE(discover.contains("result")) << server.last_raw();
  EXPECT_EQ(discover["result"],
            (J{{"supportedVersions", {"2026-07-28"}},
               {"capabilities", {{"tools", {{"listChanged", true}}}}},
               {"instructions", "A toy server for protocol tests."},
               {"ttlMs", 0},
               {"cacheScope", "private"},
               {"resultType", "complete"},
               {"_meta", {{"io.modelcontextprotocol/serverInfo", {{"name", "toy-server"}, {"version", "1.2.3"}}}}}}));

  J list = server.call(request(1, "tools/list", {{"_meta", stateless_meta()}}));
  EXPECT_EQ(list["result"]["resultType"], "complete");
  EXPECT_EQ(list["result"]["ttlMs"], 0);
  EXPECT_EQ(list["result"]["cacheScope"], "private");
  EXPECT_GE(list["result"]["tools"].size(), 5u);

  // With no handshake to remember, the era, revision and client name that the tool reports can
  // only come from this request's own _meta.
  J who = server.call(request(2, "tools/call", {{"name", "whoami"}, {"_meta", stateless_meta()}}));
  EXPECT_EQ(who["result"]["structuredContent"],
            (J{{"era", "stateless"}, {"protocolVersion", "2026-07-28"}, {"client", "raw-test"}}));
  EXPECT_EQ(who["result"]["resultType"], "complete");
  // The caching hints go with the lists and with discover; the result of a call is marked complete
  // but carries none.
  EXPECT_FALSE(who["result"].contains("ttlMs"));

  // A well-formed revision that is not offered has its own code, and the data lists the supported
  // ones so that the client can choose again.
  J unsupported = server.call(request(3, "tools/list", {{"_meta", stateless_meta("2030-01-01")}}));
  EXPECT_EQ(error_code_of(unsupported), -32022);
  EXPECT_EQ(unsupported["error"]["data"], (J{{"supported", {"2026-07-28"}}, {"requested", "2030-01-01"}}));
  // A handshake revision named per request is not one the stateless form offers either.
  EXPECT_EQ(error_code_of(server.call(request(4, "tools/list", {{"_meta", stateless_meta("2025-11-25")}}))), -32022);

  // Capabilities are required and the client's identity is not, so the two removals below lead to
  // opposite outcomes.
  J no_caps = stateless_meta();
  no_caps.erase("io.modelcontextprotocol/clientCapabilities");
  EXPECT_EQ(error_code_of(server.call(request(5, "tools/list", {{"_meta", no_caps}}))), -32602);
  J no_info = stateless_meta();
  no_info.erase("io.modelcontextprotocol/clientInfo");  // identity is optional
  EXPECT_TRUE(server.call(request(6, "tools/list", {{"_meta", no_info}}))["result"].is_object());
  J bad_version = stateless_meta();
  // A revision of the wrong type is a bad parameter, -32602, and not an unsupported revision,
  // -32022: there is no string to compare with those on offer.
  bad_version["io.modelcontextprotocol/protocolVersion"] = 20260728;
  EXPECT_EQ(error_code_of(server.call(request(7, "tools/list", {{"_meta", bad_version}}))), -32602);

  // Removed in the stateless revision, or never offered by this server.
  for (const char* method : {"ping", "logging/setLevel", "resources/subscribe", "initialize/not"}) {
    // The method name doubles as the request id, which keeps the ids distinct. Ping is among the
    // refused ones although a handshake session answers it.
    J answer = server.call(request(method, method, {{"_meta", stateless_meta()}}));
    EXPECT_EQ(error_code_of(answer), -32601) << method;
  }
  EXPECT_EQ(server.call(request(8, "prompts/list", {{"_meta", stateless_meta()}}))["result"],
            (J{{"prompts", J::array()}, {"ttlMs", 0}, {"cacheScope", "private"}, {"resultType", "complete"}}));
  // Without its _meta a request has no session to belong to.
  EXPECT_EQ(error_code_of(server.call(request(9, "tools/list"))), -32602);
  EXPECT_EQ(server.finish(), 0);
}

// A file that cannot be opened reads as an empty string, so a comparison with the expected events
// fails in that case too. The tests call it after finish(), when the server has no more events to
// add.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ProtocolNotifications, ToolListChangesReachAnInitializedSessionOnly) {
  // Declared before the server and therefore destroyed after it, so the directory is still there
  // for as long as the connection object lives.
  TempDir dir;
  auto events = dir / "events";
  ServerConnection server(toy_server_path(), {}, {{"TOY_EVENTS", events.string()}});
  // The initialized notification is held back here so that the test can act between the answer to
  // initialize and the moment the session counts as ready.
  ASSERT_TRUE(server.initialize("2025-11-25", /*send_initialized=*/false)["result"].is_object());
  // Before notifications/initialized the handler holds no peer: the toggle tells nobody.
  J toggled = server.call(request(1, "tools/call", {{"name", "toggle_bonus"}}));
  // call() hands back the first message that arrives. A notification sent too early would take the
  // place of the answer and has no id 1.
  EXPECT_EQ(toggled["id"], 1) << "a notification came before initialized: " << server.last_raw();
  server.send(notification("notifications/initialized"));
  server.send(request(2, "tools/call", {{"name", "toggle_bonus"}}));
  // The change is announced while the tool is still running, so it arrives ahead of the tool's own
  // result.
  EXPECT_EQ(server.next(), (J{{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}}));
  // The second toggle switches the bonus off again, which shows that the first one took effect
  // although nobody was told.
  EXPECT_EQ(server.next()["result"]["structuredContent"], (J{{"bonus", false}}));
  EXPECT_EQ(server.finish(), 0);
  EXPECT_EQ(read_text(events), "initialized handshake\n");
}

TEST(ProtocolNotifications, StatelessListChangesGoToOpenSubscriptions) {
  TempDir dir;
  auto events = dir / "events";
  ServerConnection server(toy_server_path(), {}, {{"TOY_EVENTS", events.string()}});
  // The listen request stays open in place of being answered. Its id becomes the subscription id
  // that marks the messages belonging to this stream.
  server.send(request(
      "listen:0", "subscriptions/listen",
      {{"_meta", stateless_meta()}, {"notifications", {{"toolsListChanged", true}, {"promptsListChanged", true}}}}));
  // Only what this server can deliver is honoured.
  EXPECT_EQ(server.next(), (J{{"jsonrpc", "2.0"},
                              {"method", "notifications/subscriptions/acknowledged"},
                              {"params",
                               {{"_meta", {{"io.modelcontextprotocol/subscriptionId", "listen:0"}}},
                                {"notifications", {{"toolsListChanged", true}}}}}}));
  server.send(request(1, "tools/call", {{"name", "toggle_bonus"}, {"_meta", stateless_meta()}}));
  // A client may have several streams open, so the notification names the one it is meant for. In
  // a handshake session the same notification has no params.
  EXPECT_EQ(server.next(), (J{{"jsonrpc", "2.0"},
                              {"method", "notifications/tools/list_changed"},
                              {"params", {{"_meta", {{"io.modelcontextprotocol/subscriptionId", "listen:0"}}}}}}));
  EXPECT_EQ(server.next()["result"]["structuredContent"], (J{{"bonus", true}}));
  J listed = server.call(request(2, "tools/list", {{"_meta", stateless_meta()}}));
  EXPECT_EQ(listed["result"]["tools"].back()["name"], "bonus");

  // The client closes the stream: no answer for it, and no further notifications.
  server.send(notification("notifications/cancelled", {{"requestId", "listen:0"}, {"_meta", stateless_meta()}}));
  // This toggle changes the list again. Were the stream still open, its notification would be read
  // first and the id would not be 3.
  J again = server.call(request(3, "tools/call", {{"name", "toggle_bonus"}, {"_meta", stateless_meta()}}));
  EXPECT_EQ(again["id"], 3) << server.last_raw();
  EXPECT_EQ(server.finish(), 0);
  for (const auto& line : server.rest()) EXPECT_NE(line.value("id", J()), "listen:0") << line.dump();
  // Several stateless requests were served, yet the event is recorded once.
  EXPECT_EQ(read_text(events), "initialized stateless\n");
}

TEST(ProtocolCancellation, ACancelledCallSeesItsTokenAndGetsNoAnswer) {
  TempDir dir;
  auto events = dir / "events";
  ServerConnection server(toy_server_path(), {}, {{"TOY_EVENTS", events.string()}});
  ASSERT_TRUE(server.initialize()["result"].is_object());
  // Two calls wait side by side, one with an integer id and one with a string id, so that each
  // cancellation can be seen to end just the one it names.
  server.send(request(5, "tools/call", {{"name", "wait_for_cancel"}, {"arguments", {{"tag", "first"}}}}));
  server.send(request("s", "tools/call", {{"name", "wait_for_cancel"}, {"arguments", {{"tag", "second"}}}}));
  server.send(notification("notifications/cancelled", {{"requestId", 5}, {"reason", "test"}}));
  // A cancellation naming the string "5" is another request's, not 5's.
  server.send(notification("notifications/cancelled", {{"requestId", "5"}}));
  J stats = server.call(request(6, "tools/call", {{"name", "stats"}}));
  // The count tells how many waiting calls have seen their cancellation. One means that the call
  // named "s" is still waiting after both notifications.
  EXPECT_EQ(stats["result"]["structuredContent"]["cancelled"], 1);
  server.send(notification("notifications/cancelled", {{"requestId", "s"}}));
  stats = server.call(request(7, "tools/call", {{"name", "stats"}}));
  EXPECT_EQ(stats["result"]["structuredContent"]["cancelled"], 2);
  server.expect_no_answer("after cancelling");
  EXPECT_EQ(server.finish(), 0);
  // Closing the input must not bring out answers for the cancelled calls either.
  for (const auto& line : server.rest()) ADD_FAILURE() << "answered after the end: " << line.dump();
  // Each tag appears once and in the order the calls were cancelled, so neither call was told
  // twice.
  EXPECT_EQ(read_text(events), "initialized handshake\ncancelled first\ncancelled second\n");
}

TEST(ProtocolConcurrency, AnswersComeAsRequestsFinishAndIdsStayUnique) {
  ServerConnection server(toy_server_path());
  ASSERT_TRUE(server.initialize()["result"].is_object());
  // This call stays unfinished until open_gate names the same gate, which keeps id 1 in use for
  // the steps that follow.
  server.send(request(1, "tools/call", {{"name", "wait_gate"}, {"arguments", {{"gate", "g"}}}}));
  // The same id while 1 is still running is refused; the running one is not disturbed.
  J duplicate = server.call(request(1, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "dup"}}}}));
  EXPECT_EQ(error_code_of(duplicate), -32600);
  EXPECT_EQ(duplicate["id"], 1);
  J echo = server.call(request(2, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "later"}}}}));
  EXPECT_EQ(echo["id"], 2) << "request 2 answered after the still waiting request 1";
  server.send(request(3, "tools/call", {{"name", "open_gate"}, {"arguments", {{"gate", "g"}}}}));
  // The opener and the waiter may finish in either order, so the two answers are gathered in a
  // set.
  std::set<J> ids{server.next()["id"], server.next()["id"]};
  EXPECT_EQ(ids, (std::set<J>{1, 3}));
  EXPECT_EQ(server.finish(), 0);
}

// Two requests in progress under one id could not be told apart: answers would be misrouted and
// a cancel would reach only one of them.
TEST(ProtocolConcurrency, AnIdInUseIsRefusedAndACancelReachesTheRequestThatHoldsIt) {
  TempDir dir;
  auto events = dir / "events";
  ServerConnection server(toy_server_path(), {}, {{"TOY_EVENTS", events.string()}});
  ASSERT_TRUE(server.initialize()["result"].is_object());
  server.send(request(9, "tools/call", {{"name", "wait_for_cancel"}, {"arguments", {{"tag", "first"}}}}));
  server.send(request(9, "tools/call", {{"name", "wait_for_cancel"}, {"arguments", {{"tag", "second"}}}}));
  // The refusal is written before the next line is read: it comes before the ping's answer.
  J second = server.call(request("after", "ping"));
  EXPECT_EQ(
      second,
      (J{{"jsonrpc", "2.0"},
         {"id", 9},
         {"error", {{"code", -32600}, {"message", "Invalid Request: the id is in use by a request in progress"}}}}))
      << server.last_raw();
  // Normally the refusal has just been read and the ping's answer is still to come. It must be
  // taken here, or every later read would be one answer behind.
  if (second.value("id", J()) != "after") {
    EXPECT_EQ(server.next()["id"], "after");
  }
  server.send(notification("notifications/cancelled", {{"requestId", 9}}));
  J stats = server.call(request(10, "tools/call", {{"name", "stats"}}));
  // One and not two: the refused request never started its tool, so there was no second waiter to
  // cancel.
  EXPECT_EQ(stats["result"]["structuredContent"]["cancelled"], 1);
  // Its holder gone, the id is free again.
  J echo = server.call(request(9, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "again"}}}}));
  // Cancelling has to release the id even though no answer was written for it; otherwise this
  // request would be refused as a duplicate.
  EXPECT_EQ(echo["result"]["structuredContent"]["text"], "again") << server.last_raw();
  server.expect_no_answer("after the cancel");
  EXPECT_EQ(server.finish(), 0);
  for (const auto& line : server.rest()) ADD_FAILURE() << "answered after the end: " << line.dump();
  EXPECT_EQ(read_text(events), "initialized handshake\ncancelled first\n");
}

TEST(ProtocolFailures, AFailureInsideARequestsTaskStillAnswersIt) {
  ServerConnection server(toy_server_path());
  ASSERT_TRUE(server.initialize()["result"].is_object());
  struct Case {
    const char* what;
    const char* message;
  };
  const Case cases[] = {
      {"std", "Internal error"},
      {"other", "Internal error"},
      // Memory that ran out for one request ends that request, not the server.
      {"memory", "Internal error: the server ran out of memory answering this request"},
  };
  int id = 0;
  for (const Case& c : cases) {
    // Each failure is raised straight away and again once the tool has waited. A call that ends at
    // once and one that is resumed later must both turn the failure into an answer.
    for (bool after_wait : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (after_wait ? " after a wait" : " at once"));
      J answer = server.call(request(
          ++id, "tools/call", {{"name", "throw"}, {"arguments", {{"what", c.what}, {"after_wait", after_wait}}}}));
      // The exact text is compared, so no detail of the failure may be added for the client to
      // see. Ids run from 1 to 6, two for each kind of failure.
      EXPECT_EQ(answer, (J{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32603}, {"message", c.message}}}}))
          << server.last_raw();
    }
  }
  J echo = server.call(request("after", "tools/call", {{"name", "echo"}, {"arguments", {{"text", "still here"}}}}));
  EXPECT_EQ(echo["result"]["structuredContent"]["text"], "still here");
  EXPECT_EQ(server.finish(), 0);
}

/// `count` pings with the ids 1 to `count`, one per line.
std::string pings(int count) {
  std::string lines;
  // The last line gets its newline too, so the text can go into the pipe as it is and every ping
  // is a complete line.
  for (int i = 1; i <= count; ++i) lines += request(i, "ping").dump() + "\n";
  return lines;
}

TEST(ProtocolLoad, EveryAnswerIsWrittenBeforeTheServerExits) {
  ServerConnection server(toy_server_path());
  // Everything at once and then the end of the input, before a single answer is read: most of the
  // answers are still queued when the server sees the end.
  ASSERT_TRUE(server.child().write(initialize_request("2025-11-25").dump() + "\n" + pings(3000)));
  server.child().close_stdin();
  // Gives the server time to reach the end of its input while nothing is being read. Exiting at
  // that point would lose the answers still waiting to go out.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::set<J> ids;
  int read = 0;
  // The loop ends with the server's output, not at an expected count, so extra answers are noticed
  // as well as missing ones.
  while (auto line = server.child().read_line()) {
    ids.insert(J::parse(*line).value("id", J()));
    if (++read % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a slow reader
  }
  // The 3000 pings and the initialize. The set below must be just as large, which rules out one
  // answer written twice making up for one that was lost.
  EXPECT_EQ(read, 3001);
  EXPECT_EQ(ids.size(), 3001u);
  EXPECT_EQ(server.child().finish().code, 0);
}

TEST(ProtocolLoad, AClientThatStopsReadingStopsTheServerReadingInBoundedMemory) {
  ServerConnection server(toy_server_path());
  ASSERT_TRUE(server.initialize()["result"].is_object());
  const int count = 1'000'000;
  std::string input = pings(count);  // 40 MB of requests whose answers nobody reads
  // The bytes of input that went into the pipe before writing stalled. The count may end in the
  // middle of a request, and the checks after the stall allow for that.
  std::size_t taken = server.child().write_until_stalled(input, std::chrono::milliseconds(2000));
  // The input is about 40 MB, so no more than about 4 MB may be taken. Unread answers have to stop
  // the reading of further requests, or the queue would grow with whatever a client sends.
  EXPECT_LT(taken, input.size() / 10) << "the server went on reading while its answers piled up";
  EXPECT_LT(memory_bytes(server.child().pid(), "VmRSS"), std::size_t{40} << 20);
  // The peak is bounded as well as the present size, so a queue that swelled and was then emptied
  // would still show.
  EXPECT_LT(memory_bytes(server.child().pid(), "VmHWM"), std::size_t{48} << 20);

  // Once the client reads again, every request the server took is answered; a last line cut off
  // by the stall is a line that cannot be read.
  int whole = static_cast<int>(std::count(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(taken), '\n'));
  server.child().close_stdin();
  std::set<int> answered;
  int unreadable = 0;
  while (auto line = server.child().read_line()) {
    J answer = J::parse(*line);
    // A ping is answered under its integer id. The line cut off by the stall has no id that could
    // be read, so its error comes back with a null one.
    if (answer["id"].is_number_integer()) answered.insert(answer["id"].get<int>());
    else ++unreadable;
  }
  EXPECT_EQ(static_cast<int>(answered.size()), whole);
  // Together with the size this leaves no gaps: three distinct ids of which the lowest is 1 and
  // the highest 3 can only be 1, 2 and 3.
  EXPECT_TRUE(answered.empty() || (*answered.begin() == 1 && *answered.rbegin() == whole));
  // One unreadable line is due when the last byte taken is not a newline, and none when the stall
  // happened to fall between two requests.
  EXPECT_EQ(unreadable, taken > 0 && input[taken - 1] != '\n' ? 1 : 0);
  EXPECT_EQ(server.child().finish().code, 0);
}

TEST(ProtocolLoad, RequestsInFlightAreBoundedAndOneMoreIsRefusedAsBusy) {
  ServerConnection server(toy_server_path());
  ASSERT_TRUE(server.initialize()["result"].is_object());
  // Has to match the server's own bound. The loop fills it exactly with ids 0 to 63, and the next
  // call is the 65th.
  const int limit = 64;
  for (int i = 0; i < limit; ++i)
    server.send(request(i, "tools/call", {{"name", "wait_gate"}, {"arguments", {{"gate", "all"}}}}));
  J busy = server.call(request("one more", "tools/call", {{"name", "wait_gate"}, {"arguments", {{"gate", "all"}}}}));
  EXPECT_EQ(busy["id"], "one more") << server.last_raw();
  EXPECT_EQ(error_code_of(busy), -32000) << server.last_raw();
  // What is answered at once still is.
  EXPECT_EQ(server.call(request("p", "ping"))["result"], J::object());
  // Cancelling one waiter opens the gate the others share (see the toy server): all of them end.
  server.send(notification("notifications/cancelled", {{"requestId", 0}}));
  std::set<J> ids;
  // Id 0 was cancelled and gets no answer, so 63 are read, for the ids 1 to 63 in whatever order
  // they finish.
  for (int i = 1; i < limit; ++i) ids.insert(server.next()["id"]);
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(limit - 1));
  EXPECT_FALSE(ids.contains(0)) << "the cancelled call was answered";
  // The finished calls must have given their places back, or this one would be refused as busy
  // too.
  J fits = server.call(request("fits", "tools/call", {{"name", "stats"}}));
  EXPECT_EQ(fits["id"], "fits") << server.last_raw();
  EXPECT_EQ(server.finish(), 0);
}

TEST(ProtocolLoad, OpenStreamsHaveABoundOfTheirOwnAndNeverCrowdOutRequests) {
  ServerConnection server(toy_server_path());
  const int limit = 64;
  // Builds a request that opens one stream under the given id. The id also serves as the handle by
  // which the stream is cancelled later.
  auto listen = [](const std::string& id) {
    return request(id, "subscriptions/listen",
                   {{"_meta", stateless_meta()}, {"notifications", {{"toolsListChanged", true}}}});
  };
  for (int i = 0; i < limit; ++i) {
    // Reading each acknowledgement before sending the next request makes sure that all 64 streams
    // are open when the one too many arrives.
    J ack = server.call(listen("listen:" + std::to_string(i)));
    ASSERT_EQ(ack.value("method", ""), "notifications/subscriptions/acknowledged") << server.last_raw();
  }
  J busy = server.call(listen("one more"));
  EXPECT_EQ(busy["id"], "one more") << server.last_raw();
  // The code is the one for too many requests, and the message tells the client which of the two
  // bounds it has met and how to get below it.
  EXPECT_EQ(busy["error"], (J{{"code", -32000},
                              {"message",
                               "Server busy: 64 subscription streams are open; close one before opening "
                               "another"}}));
  // With every stream open, the requests still have their whole bound.
  J listed = server.call(request("list", "tools/list", {{"_meta", stateless_meta()}}));
  EXPECT_TRUE(listed["result"]["tools"].is_array()) << server.last_raw();
  // Fills the second bound while the first is still full. Were streams and requests counted
  // together, the first of these would already be refused and its error read in place of the one
  // for "stats".
  for (int i = 0; i < limit; ++i)
    server.send(request(i, "tools/call",
                        {{"name", "wait_gate"}, {"arguments", {{"gate", "all"}}}, {"_meta", stateless_meta()}}));
  J fits = server.call(request("stats", "tools/call", {{"name", "stats"}, {"_meta", stateless_meta()}}));
  EXPECT_EQ(error_code_of(fits), -32000) << "the 65th request is the one refused: " << server.last_raw();
  EXPECT_EQ(fits["id"], "stats");
  // A closed stream makes room for another.
  server.send(notification("notifications/cancelled", {{"requestId", "listen:0"}, {"_meta", stateless_meta()}}));
  // The request bound is still full at this point, so the place can only come from the stream just
  // closed.
  J reopened = server.call(listen("again"));
  EXPECT_EQ(reopened.value("method", ""), "notifications/subscriptions/acknowledged") << server.last_raw();
  // Cancelling this waiter opens the gate for the other 63. The 64 streams are still open when the
  // input ends, and they must not hold up the exit.
  server.send(notification("notifications/cancelled", {{"requestId", 0}, {"_meta", stateless_meta()}}));
  EXPECT_EQ(server.finish(), 0);
}

TEST(ProtocolLifecycle, EndOfInputEndsTheServerWithExitZero) {
  {
    // The scope ends this server before the next one starts. It has seen no input at all, and an
    // empty input counts as a normal end.
    ServerConnection server(toy_server_path());
    EXPECT_EQ(server.finish(), 0) << "no request at all";
  }
  {
    ServerConnection server(toy_server_path());
    ASSERT_TRUE(server.initialize()["result"].is_object());
    // Nothing in the test cancels this call, so without help from the server it would wait forever
    // and finish() would not see a clean exit.
    server.send(request(2, "tools/call", {{"name", "wait_for_cancel"}, {"arguments", {{"tag", "t"}}}}));
    // A request still running when the input ends is cancelled and does not hold the exit.
    EXPECT_EQ(server.finish(), 0);
  }
}

}  // namespace
}  // namespace zephrin::test
