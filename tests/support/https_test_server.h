// A loopback HTTPS/1.1 server for tests of HTTP clients: it serves a certificate of a test CA and
// hands each request to the test's handler, which writes the answer (or stalls, or breaks it off).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace zephrin::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;  ///< path and query as sent
  HeaderList headers;
  /// The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

/// Unsets the proxy variables for the life of the object, so that loopback traffic is not sent to a
/// proxy of the machine.
struct NoProxy {
  ScopedEnv vars[4] = {{"https_proxy", std::nullopt},
                       {"HTTPS_PROXY", std::nullopt},
                       {"all_proxy", std::nullopt},
                       {"ALL_PROXY", std::nullopt}};
};

class HttpsTestServer;

/// One accepted connection, as a handler sees it.
class HttpsConnection {
 public:
  /// Writes raw bytes; false once the peer has gone or the server is stopping.
  bool write(std::string_view bytes);
  /// A whole answer with a Content-Length.
  void respond(int status, std::string_view body, const HeaderList& headers = {});
  /// Blocks until the server stops (a server that never answers).
  void stall();
  /// Ends the connection after this request.
  void close() { closing_ = true; }

 private:
  friend class HttpsTestServer;
  HttpsConnection(void* ssl, HttpsTestServer& server) : ssl_(ssl), server_(server) {}
  void* ssl_;
  HttpsTestServer& server_;
  bool closing_ = false;
};

class HttpsTestServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpsConnection&)>;

  /// Listens on 127.0.0.1 at a free port with `cert`; every request goes to `handler`.
  HttpsTestServer(const CertifiedKey& cert, Handler handler);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  /// "https://127.0.0.1:{port}"
  std::string base_url() const;
  /// TCP connections accepted so far.
  std::size_t connection_count() const;
  /// Every request read so far, in arrival order.
  std::vector<HttpRequest> requests() const;

 private:
  friend class HttpsConnection;
  void accept_loop();
  void serve(int fd);
  bool stopping() const;

  Handler handler_;
  void* ctx_ = nullptr;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::size_t connections_ = 0;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::vector<HttpRequest> requests_;
  std::thread acceptor_;
};

}  // namespace zephrin::test
