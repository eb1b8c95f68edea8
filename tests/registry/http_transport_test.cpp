#include "registry/http_transport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/async/runtime.h"
#include "tests/support/gzip.h"
#include "tests/support/https_test_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace zephrin::registry {
namespace {

using namespace std::chrono_literals;
using core::async::CancellationToken;
using test::HttpRequest;
using test::HttpsConnection;
using test::HttpsTestServer;
using TransportOutcome = core::Result<TransportReply>;

// A free loopback port with nothing listening on it.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class HttpTransport : public testing::Test {
 protected:
  test::NoProxy no_proxy_;
  test::TempDir temp_;
  test::TestCa ca_;
  core::async::Runtime runtime_{2};

  HttpClientConfig config() {
    const auto ca_file = temp_ / "ca.pem";
    ca_.write_cert(ca_file);
    HttpClientConfig c;
    c.user_agent = "Zephrin-test/1 (+https://example.invalid)";
    c.ca_file = ca_file;
    return c;
  }

  std::unique_ptr<HttpsTestServer> serve(HttpsTestServer::Handler handler) {
    return std::make_unique<HttpsTestServer>(ca_.issue_server_cert(), std::move(handler));
  }

  TransportOutcome get(const std::string& url, HttpClientConfig c, CancellationToken token = {}) {
    auto http = HttpClient::create(std::move(c));
    EXPECT_TRUE(http) << http.error().message;
    RegistryHttpTransport transport(*http);
    return runtime_.block_on(transport.get(url, token));
  }
  TransportOutcome get(const std::string& url) { return get(url, config()); }
};

TEST_F(HttpTransport, GivesStatusBodyAndRetryDelayOfEveryAnswer) {
  const std::string not_utf8 = "\xFF\xFE{\xC0";
  auto server = serve([&](const HttpRequest& r, HttpsConnection& c) {
    if (r.target == "/ok") c.respond(200, "{\"crates\":[]}");
    else if (r.target == "/missing") c.respond(404, "{\"errors\":[]}");
    else if (r.target == "/limited") c.respond(429, "slow down", {{"Retry-After", " 120 "}, {"Retry-After", "5"}});
    else if (r.target == "/limited-date") c.respond(429, "", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}});
    else if (r.target == "/bytes") c.respond(200, not_utf8);
    else if (r.target == "/empty") c.respond(200, "");
    else c.respond(503, "down");
  });
  struct Case {
    std::string path;
    std::uint16_t status;
    std::string body;
    std::optional<std::uint64_t> retry_after;
  };
  const Case cases[] = {
      {"/ok", 200, "{\"crates\":[]}", std::nullopt},
      {"/missing", 404, "{\"errors\":[]}", std::nullopt},
      {"/limited", 429, "slow down", 120},  // only the first of two headers counts
      {"/limited-date", 429, "", std::nullopt},
      {"/bytes", 200, not_utf8, std::nullopt},
      {"/empty", 200, "", std::nullopt},
      {"/other", 503, "down", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto reply = get(server->base_url() + c.path);
    ASSERT_TRUE(reply) << c.path << ": " << reply.error().text();
    EXPECT_EQ(reply->status, c.status) << c.path;
    EXPECT_EQ(reply->body, c.body) << c.path;
    EXPECT_EQ(reply->retry_after_seconds, c.retry_after) << c.path;
  }
  const auto requests = server->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("User-Agent"), "Zephrin-test/1 (+https://example.invalid)");
}

TEST_F(HttpTransport, DecodesGzipAndFollowsRedirectsOverHttpsOnly) {
  const std::string json(20000, 'x');
  std::uint16_t plain_port = closed_port();
  auto server = serve([&](const HttpRequest& r, HttpsConnection& c) {
    if (r.target == "/gz") c.respond(200, test::gzip(json), {{"Content-Encoding", "gzip"}});
    else if (r.target == "/old") c.respond(302, "", {{"Location", "/gz"}, {"Retry-After", "9"}});
    else if (r.target == "/to-http")
      c.respond(302, "", {{"Location", "http://127.0.0.1:" + std::to_string(plain_port) + "/gz"}});
    else if (r.target == "/loop") c.respond(302, "", {{"Location", "/loop"}});
    else c.respond(404, "");
  });
  auto gz = get(server->base_url() + "/gz");
  ASSERT_TRUE(gz) << gz.error().text();
  EXPECT_EQ(gz->body, json);
  EXPECT_NE(server->requests().back().header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);

  auto moved = get(server->base_url() + "/old");
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->body, json);
  EXPECT_EQ(moved->retry_after_seconds, std::nullopt);  // the redirect's header is not the final answer's

  const std::size_t before = server->requests().size();
  auto to_http = get(server->base_url() + "/to-http");
  ASSERT_FALSE(to_http);
  EXPECT_NE(to_http.error().text().find("http"), std::string::npos) << to_http.error().text();
  EXPECT_EQ(server->requests().size(), before + 1);

  auto loop = get(server->base_url() + "/loop");
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error().text().find("redirect"), std::string::npos) << loop.error().text();
  EXPECT_EQ(server->requests().size(), before + 1 + 1 + 5);  // the first request and five redirects
}

TEST_F(HttpTransport, BoundsTimeAndBodyOfEveryAnswer) {
  auto server = serve([&](const HttpRequest& r, HttpsConnection& c) {
    if (r.target == "/stall") return c.stall();
    if (r.target == "/big") {
      const std::string chunk(1 << 20, 'a');
      if (!c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(100 << 20) + "\r\n\r\n")) return;
      for (int i = 0; i < 100 && c.write(chunk); ++i) {
      }
      return c.close();
    }
    if (r.target == "/bomb")
      return c.respond(200, test::gzip(std::string(8 << 20, '\0')), {{"Content-Encoding", "gzip"}});
    if (r.target == "/endless") {
      if (!c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
      const std::string chunk = "100000\r\n" + std::string(0x100000, 'z') + "\r\n";
      while (c.write(chunk)) {
      }
      return c.close();
    }
    c.respond(404, "");
  });
  auto quick = config();
  quick.request_timeout = 400ms;
  const auto start = std::chrono::steady_clock::now();
  auto stalled = get(server->base_url() + "/stall", quick);
  ASSERT_FALSE(stalled);
  EXPECT_NE(stalled.error().text().find("Timeout"), std::string::npos) << stalled.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // A 100 MB answer against the product's cap; a gzip bomb and an endless answer against a small one.
  auto big = get(server->base_url() + "/big");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "the answer's body is larger than " + std::to_string(kMaxBodyBytes) + " bytes");
  auto small = config();
  small.max_body_bytes = 1 << 20;
  for (const char* path : {"/bomb", "/endless"}) {
    auto capped = get(server->base_url() + path, small);
    ASSERT_FALSE(capped) << path;
    EXPECT_EQ(capped.error().text(), "the answer's body is larger than 1048576 bytes") << path;
  }
  auto empty = get(server->base_url() + "/missing", small);
  EXPECT_TRUE(empty) << empty.error().text();
}

TEST_F(HttpTransport, AGzipBodyCutShortOrBrokenIsAFailure) {
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += R"({"vers":"1.0.)" + std::to_string(i) + "\"}\n";
  const std::string packed = test::gzip(lines);
  auto server = serve([&](const HttpRequest& r, HttpsConnection& c) {
    if (r.target == "/cut") c.respond(200, packed.substr(0, packed.size() / 2), {{"Content-Encoding", "gzip"}});
    else if (r.target == "/garbage") c.respond(200, "not gzip at all", {{"Content-Encoding", "gzip"}});
    else if (r.target == "/br") c.respond(200, "\x1b\x00", {{"Content-Encoding", "br"}});
    else c.respond(200, packed, {{"Content-Encoding", "x-gzip"}});
  });
  const std::pair<const char*, const char*> failures[] = {
      {"/cut", "the answer's gzip body is cut short"},
      {"/garbage", "the answer's gzip body is broken"},
      {"/br", "the answer has an unsupported content encoding: br"},
  };
  for (const auto& [path, text] : failures) {
    auto r = get(server->base_url() + path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().text(), text);
  }
  auto whole = get(server->base_url() + "/whole");
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(whole->body, lines);
}

TEST_F(HttpTransport, SendsNothingForAnInvalidAddressOrAnUnknownCertificate) {
  auto server = serve([](const HttpRequest&, HttpsConnection& c) { c.respond(200, "hello"); });
  const std::string port = std::to_string(server->port());
  for (const std::string& url :
       std::vector<std::string>{"not a url", "127.0.0.1:" + port + "/x", "https://127.0.0.1:" + port + "/a b",
                                "http://127.0.0.1:" + port + "/plain", "ftp://127.0.0.1:" + port + "/"}) {
    auto r = get(url);
    EXPECT_FALSE(r) << url;
  }
  EXPECT_EQ(server->connection_count(), 0u);

  // A server whose certificate comes from another CA: proof that verification is on.
  test::TestCa stranger("Unknown CA");
  HttpsTestServer impostor(stranger.issue_server_cert(),
                           [](const HttpRequest&, HttpsConnection& c) { c.respond(200, "secret"); });
  auto r = get(impostor.base_url() + "/");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("certificate"), std::string::npos) << r.error().text();
  EXPECT_TRUE(impostor.requests().empty());
}

TEST_F(HttpTransport, CancellingAbandonsARequestInFlight) {
  auto server = serve([](const HttpRequest&, HttpsConnection& c) { c.stall(); });
  CancellationToken token;
  std::thread canceller([token] {
    std::this_thread::sleep_for(200ms);
    token.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = get(server->base_url() + "/", config(), token);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "request cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // well before the 30 s time-out
}

TEST_F(HttpTransport, FailureTextsCarryNoProxyCredentials) {
  const std::string proxy = "http://zuser:s3cret-pw@127.0.0.1:" + std::to_string(closed_port());
  test::ScopedEnv via_proxy("https_proxy", proxy);
  test::ScopedEnv nothing_exempt("no_proxy", std::nullopt);
  auto r = get("https://127.0.0.1:9/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().find("s3cret-pw"), std::string::npos) << r.error().text();
  EXPECT_EQ(redact_credentials("see https://u:p4ssword@host/x and s3cret-pw"), "see https://***@host/x and ***");
}

TEST_F(HttpTransport, ARefusedConnectionKeepsTheSystemsError) {
  auto r = get("https://127.0.0.1:" + std::to_string(closed_port()) + "/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code, ECONNREFUSED) << r.error().text();
  EXPECT_NE(r.error().text().find("Couldn't connect to server"), std::string::npos) << r.error().text();
}

TEST(HttpClientCreate, RefusesAUserAgentThatIsNotAHeaderValue) {
  HttpClientConfig c;
  c.user_agent = "bad\r\nX-Injected: 1";
  auto client = HttpClient::create(c);
  ASSERT_FALSE(client);
  c.user_agent = "Zephrin/0.1.0";
  EXPECT_TRUE(HttpClient::create(c));
}

}  // namespace
}  // namespace zephrin::registry
