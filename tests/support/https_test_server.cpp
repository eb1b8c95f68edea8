/*
 * Serves HTTPS on loopback with one accepting thread and one thread per connection. accept_loop
 * registers each socket and starts serve, which does the TLS handshake, then reads request heads,
 * records them and calls the handler until the connection closes. mutex_ guards the stop flag,
 * counter, sockets, requests and the growth of the thread list. Stopping sets the flag and shuts
 * the sockets down, which wakes blocked threads so that they can be joined.
 */
#include "tests/support/https_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

namespace zephrin::test {
namespace {

// Reading stops once this much has arrived without a blank line, and the connection then ends.
constexpr std::size_t kMaxHead = 64 * 1024;

bool iequal(std::string_view a, std::string_view b) {
  // The casts are needed because tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Expects the head with the line break of its last header. "GET /a HTTP/1.1" has its spaces at 3
// and 6, so the target is the 2 characters from 4, "/a". A request line without two spaces gives
// nullopt.
std::optional<HttpRequest> parse_head(std::string_view head) {
  HttpRequest r;
  auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
  r.method = request_line.substr(0, sp1);
  r.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  while (line_end != std::string_view::npos) {
    const auto start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end - start);
    const auto colon = line.find(':');
    // Skips a line without a colon. Skipping cannot loop forever, as line_end has already moved
    // on; the empty rest after the last line break ends up here too.
    if (line.empty() || colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    r.headers.emplace_back(line.substr(0, colon), value);
  }
  return r;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return std::nullopt;
}

bool HttpsConnection::write(std::string_view bytes) {
  auto* ssl = static_cast<SSL*>(ssl_);
  while (!bytes.empty()) {
    if (server_.stopping()) return false;
    // Pieces of at most 1 MiB fit the int that SSL_write takes, and let a long body notice between
    // them that the server is stopping.
    const int n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void HttpsConnection::respond(int status, std::string_view body, const HeaderList& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
  bool has_length = false;
  for (const auto& [k, v] : headers) {
    head += k + ": " + v + "\r\n";
    // A Content-Length given by the handler is sent as it is, so a test can announce a length that
    // differs from the body.
    has_length = has_length || iequal(k, "content-length");
  }
  if (!has_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "\r\n";
  if (write(head)) write(body);
}

void HttpsConnection::stall() {
  // The wait releases the mutex, so the destructor can set the flag; the condition also covers a
  // stop that came before this call.
  std::unique_lock lock(server_.mutex_);
  server_.stopped_.wait(lock, [&] { return server_.stopping_; });
}

HttpsTestServer::HttpsTestServer(const CertifiedKey& cert, Handler handler) : handler_(std::move(handler)) {
  std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test program
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  BIO* cert_bio = BIO_new_mem_buf(cert.cert_pem.data(), static_cast<int>(cert.cert_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(cert.key_pem.data(), static_cast<int>(cert.key_pem.size()));
  X509* x509 = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  const bool ok = x509 && key && SSL_CTX_use_certificate(ctx, x509) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  // The context holds its own references to both, so ours are released whether or not loading
  // worked; the free functions accept null.
  X509_free(x509);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  if (!ok) throw std::runtime_error("test server: certificate not usable");
  ctx_ = ctx;

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one, and getsockname reads it back below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  port_ = ntohs(addr.sin_port);
  // Started last, because the thread uses the context and the listening socket.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsTestServer::~HttpsTestServer() {
  {
    // Flag and shutdowns share one lock: a connection is either already in open_fds_ and shut down
    // here, or accept_loop sees the flag and closes it.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The acceptor is joined first since it adds to threads_; after that the list no longer changes
  // and can be walked without the lock.
  acceptor_.join();
  for (auto& t : threads_) t.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string HttpsTestServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::size_t HttpsTestServer::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::vector<HttpRequest> HttpsTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool HttpsTestServer::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void HttpsTestServer::accept_loop() {
  for (;;) {
    // Accepts without the lock, or a waiting server would block every other user of the mutex.
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) continue;
    ++connections_;
    // Registered before its thread starts, so the destructor can wake the connection from the
    // beginning.
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpsTestServer::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    HttpsConnection conn(ssl, *this);
    std::string buffer;
    while (!conn.closing_ && !stopping()) {
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos && buffer.size() < kMaxHead) {
        char chunk[4096];
        const int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      if (end == std::string::npos) break;
      // The end + 2 keeps the last header's line break for parse_head, while end + 4 below drops
      // the blank line as well. Bytes of a following request stay in the buffer for the next
      // round.
      auto request = parse_head(std::string_view(buffer).substr(0, end + 2));
      buffer.erase(0, end + 4);
      if (!request) break;
      {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so a client that has its answer finds its request in
        // requests().
        requests_.push_back(*request);
      }
      // Called without the lock, because write and stall take the same mutex, which cannot be
      // locked twice by one thread.
      handler_(*request, conn);
    }
    SSL_shutdown(ssl);
  }
  // SSL_set_fd does not hand over the descriptor, so freeing the session leaves it open and it is
  // closed separately below.
  SSL_free(ssl);
  std::lock_guard lock(mutex_);
  // Closed under the lock, so the destructor never shuts down a number that was reused.
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  std::erase(open_fds_, fd);
}

}  // namespace zephrin::test
