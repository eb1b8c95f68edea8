// The registry client over the real HTTP transport, against a loopback registry with a test CA.
#include <gtest/gtest.h>

#include "core/async/runtime.h"
#include "core/version.h"
#include "registry/crate_search.h"
#include "registry/crates_client.h"
#include "tests/support/gzip.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace zephrin::registry {
namespace {

using test::HttpRequest;
using test::HttpsConnection;

// Each test starts its own loopback server with a certificate issued by ca_, and client() makes a
// registry client that trusts that CA and asks that server. The cache lies under temp_, so a test
// sees just the files it caused.
class ClientOverHttps : public testing::Test {
 protected:
  ClientOverHttps() { ca_.write_cert(temp_ / "ca.pem"); }

  // Starts from the product's own settings and changes the addresses, the pacing and the CA file,
  // so the User-Agent and the limits under test remain the real ones.
  std::shared_ptr<CratesClient> client(const test::HttpsTestServer& server) {
    CratesClientConfig config = default_crates_client_config(temp_.path());
    config.api_base = server.base_url() + "/api/v1";
    config.index_base = server.base_url() + "/index";
    config.min_interval = std::chrono::seconds(0);
    HttpClientConfig http = registry_http_config();
    http.ca_file = temp_ / "ca.pem";
    auto built = build_crates_client(config, http);
    EXPECT_TRUE(built) << built.error().message;
    return *built;
  }

  test::NoProxy no_proxy_;
  test::TempDir temp_;
  test::TestCa ca_;
  core::async::Runtime runtime_{4};
};

TEST_F(ClientOverHttps, SearchesWithTheProductsUserAgentAndReadsAGzippedIndex) {
  // Targets are compared whole, query included, so a request spelled differently gets a 404. The
  // index path is made of the name's first two letters, its next two, and the name:
  // `se/rd/serde_json`.
  test::HttpsTestServer server(ca_.issue_server_cert(), [](const HttpRequest& r, HttpsConnection& c) {
    if (r.target == "/api/v1/crates?q=json&page=1&per_page=10")
      c.respond(200, R"({"crates":[{"name":"serde_json","max_stable_version":"1.0.128","downloads":7}]})");
    else if (r.target == "/index/se/rd/serde_json")
      c.respond(200, test::gzip("{\"vers\":\"1.0.128\",\"features\":{\"std\":[],\"default\":[\"std\"]}}\n"),
                {{"Content-Encoding", "gzip"}});
    else if (r.target == "/api/v1/crates/serde_json?include=") c.respond(200, R"({"crate":{"name":"serde_json"}})");
    else c.respond(404, "");
  });
  auto c = client(server);
  auto hits = runtime_.block_on(search_crates(*c, "json", std::nullopt, {}));
  ASSERT_TRUE(hits) << hits.error().text();
  ASSERT_EQ(hits->size(), 1u);
  // The index lists `std` and `default`; the hit leaves `default` out.
  EXPECT_EQ(hits->front().features, std::vector<std::string>{"std"});
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests)
    EXPECT_EQ(r.header("User-Agent"),
              std::string("Zephrin/") + core::kVersion + " (+https://github.com/zephrin-dev/zephrin)");
  // The file name has a hyphen where the crate has an underscore, so the file must be looked for
  // under that spelling.
  EXPECT_TRUE(std::filesystem::exists(temp_ / "crates-cache" / "versions-serde-json.json"));
}

TEST_F(ClientOverHttps, BadAnswersEndInErrorsAndNeverInACrash) {
  // Two million bytes of brackets nested a million deep: a parser that recursed without a limit
  // would run out of stack. The string must outlive the server, whose handler holds it by
  // reference.
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  test::HttpsTestServer server(ca_.issue_server_cert(), [&](const HttpRequest& r, HttpsConnection& c) {
    const std::string& t = r.target;
    if (t.starts_with("/api/v1/crates?q=nonjson&")) c.respond(200, "<html>busy</html>");
    else if (t.starts_with("/api/v1/crates?q=deep&")) c.respond(200, deep);
    else if (t.starts_with("/api/v1/crates?q=huge&")) {
      // Announces 104,857,600 bytes and sends them in pieces of 1 MiB. The loop ends at the first
      // failed write, as when the client has hung up at its size limit.
      if (!c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(100 << 20) + "\r\n\r\n")) return;
      const std::string chunk(1 << 20, ' ');
      for (int i = 0; i < 100 && c.write(chunk); ++i) {
      }
      c.close();
    } else if (t == "/index/3/b/bad") c.respond(200, "{\"vers\":\"1.0.0\"}\n\xC0\xAF\n");
    else if (t == "/index/3/c/cut")
      c.respond(200, test::gzip(std::string(4000, ' ') + "{\"vers\":\"1.0.0\"}").substr(0, 20),
                {{"Content-Encoding", "gzip"}});
    else c.respond(404, "");
  });
  auto c = client(server);
  // Each answer arrives with status 200 and fails in reading. As nothing is cached, the reason
  // ends up inside the `unreachable` error.
  const std::pair<std::string, std::string> searches[] = {
      {"nonjson", "search answer: expected value at line 1 column 1"},
      {"deep", "search answer: recursion limit exceeded (more than 128 levels)"},
  };
  for (const auto& [query, reason] : searches) {
    auto r = runtime_.block_on(c->crates_search(query, 1, 10, {}));
    ASSERT_FALSE(r) << query;
    EXPECT_EQ(r.error().text(), "search for `" + query +
                                    "`: crates.io is unreachable and nothing is cached (unexpected answer from "
                                    "crates.io: " +
                                    reason + ")");
  }
  auto huge = runtime_.block_on(c->crates_search("huge", 1, 10, {}));
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().text().find("network error: the answer's body is larger than"), std::string::npos);

  // `bad` begins with a good line, yet the bytes C0 AF, an overlong form, make the whole index
  // file invalid. `cut` keeps the first 20 bytes, enough for the 10-byte gzip header, so the
  // failure comes in the data after it.
  const std::pair<std::string, std::string> indexes[] = {
      {"bad", "unexpected answer from crates.io: the index file is not UTF-8"},
      {"cut", "network error: the answer's gzip body is cut short"},
  };
  for (const auto& [name, reason] : indexes) {
    auto r = runtime_.block_on(c->crates_details(name, {}));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text(),
              "versions of `" + name + "`: crates.io is unreachable and nothing is cached (" + reason + ")");
  }
  // Not even the folder exists: failed answers are not written.
  EXPECT_FALSE(std::filesystem::exists(temp_ / "crates-cache"));
}

TEST(BuildCratesClient, SaysWhenTheHttpClientCannotBeBuilt) {
  HttpClientConfig http = registry_http_config();
  // A line break may not stand in a header value, so the build fails before any request is made.
  http.user_agent = "two\nlines";
  auto built = build_crates_client(default_crates_client_config("/nonexistent-home"), http);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "cannot create the HTTP client: the User-Agent is not a valid header value");
  // The product's own settings build.
  EXPECT_TRUE(build_crates_client(default_crates_client_config("/nonexistent-home")));
}

TEST(BuildCratesClient, TheProductsClientGivesUpConnectingAfterEightSecondsAndAskingAfterThirty) {
  const HttpClientConfig http = registry_http_config();
  EXPECT_EQ(http.connect_timeout, std::chrono::seconds(8));
  EXPECT_EQ(http.request_timeout, std::chrono::seconds(30));
  // What the start-up builds without being handed settings.
  auto built = build_crates_client(default_crates_client_config("/nonexistent-home"));
  // Read back from the client, since the checks above cover only the settings and not what the
  // builder uses when none are passed.
  ASSERT_TRUE(built) << built.error().message;
  const std::string described = (*built)->describe();
  EXPECT_NE(described.find("connect_timeout: 8000ms, timeout: 30000ms"), std::string::npos) << described;
}

}  // namespace
}  // namespace zephrin::registry
