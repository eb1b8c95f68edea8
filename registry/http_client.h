// The process's HTTP client for the registry, over libcurl: https only (redirects too), a redirect
// limit, certificate and host verification always on, gzip decoded (a stream cut short is a
// failure), a cap on the decoded body, time-outs, and proxies from the environment. Calls block; callers run them on
// the blocking pool.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace zephrin::registry {

/// Far above the largest answer the registry gives (a sparse-index file of a crate with thousands of
/// versions is a few MiB), and low enough that a gzip bomb or an endless answer cannot exhaust memory.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

struct HttpClientConfig {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{8000};
  /// From the start of a request until its whole answer has been read.
  std::chrono::milliseconds request_timeout{30000};
  long max_redirects = 5;
  std::size_t max_body_bytes = kMaxBodyBytes;
  /// Roots to trust instead of the system's store (tests hand in a CA of their own here).
  std::optional<std::filesystem::path> ca_file;
};

/// The final answer of one GET, after redirects.
struct HttpReply {
  std::uint16_t status = 0;
  std::string body;                        ///< after content decoding; bytes as they came
  std::optional<std::string> retry_after;  ///< the first Retry-After value of the final answer
};

class HttpClient {
 public:
  /// A client with `config`; fails when libcurl cannot start or lacks TLS or a value is unusable.
  static core::Result<std::shared_ptr<HttpClient>> create(HttpClientConfig config);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// Sends one GET and reads the whole answer; gives up soon after `abort` becomes true. A failure is
  /// libcurl's description without the address, with any credentials blanked out, and the system's
  /// error code when a system call of the transfer failed (a refused connection, say).
  core::Result<HttpReply> get(const std::string& url, const std::atomic<bool>& abort);

  std::string describe() const;
  const HttpClientConfig& config() const { return config_; }

 private:
  explicit HttpClient(HttpClientConfig config) : config_(std::move(config)) {}
  void* take_handle();
  void give_back(void* handle);

  HttpClientConfig config_;
  std::mutex mutex_;
  std::vector<void*> idle_;  // easy handles kept for their open connections
};

/// `text` with the user information of every address in it, and that of the proxy variables of the
/// environment, replaced by "***".
std::string redact_credentials(std::string text);

}  // namespace zephrin::registry
