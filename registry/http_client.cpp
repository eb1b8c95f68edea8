#include "registry/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include <boost/url/parse.hpp>

#include "core/text/white_space.h"
#include "registry/content_decoder.h"

namespace zephrin::registry {
namespace {

// OpenSSL frees a thread's state when the thread ends, but only until its exit handler has run, and
// the transfers run on the blocking pool, whose threads end at exit too. Started before main, and so
// before the pool, OpenSSL registers that handler first: it runs after the pool's threads have ended.
// The start asks for the configuration a first connection loads; a call asking for nothing returns
// at once.
[[maybe_unused]] const bool openssl_started = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;

constexpr std::size_t kMaxIdleHandles = 8;

struct Transfer {
  std::size_t max_body = 0;
  const std::atomic<bool>* abort = nullptr;
  HttpReply reply;
  bool retry_after_seen = false;
  std::string content_encoding;             // of the final answer
  std::unique_ptr<ContentDecoder> decoder;  // made at the first byte of the body, when the head is known
  std::optional<std::string> body_failure;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t.decoder) {
    t.decoder = ContentDecoder::make(t.content_encoding, t.max_body);
    if (!t.decoder) {
      t.body_failure = "the answer has an unsupported content encoding: " + t.content_encoding;
      return 0;  // libcurl ends the transfer with a write error
    }
  }
  if (!t.decoder->feed(std::string_view(data, n))) {
    t.body_failure = t.decoder->too_large() ? fmt::format("the answer's body is larger than {} bytes", t.max_body)
                                            : "the answer's gzip body is broken";
    return 0;
  }
  return n;
}

bool header_named(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  return std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {  // a new answer (after a redirect or a 100): start over
    t.reply.retry_after.reset();
    t.retry_after_seen = false;
    t.content_encoding.clear();
    return n;
  }
  auto value = [&](std::string_view name) {
    // Blanks after the colon go; at the end only the line's CR LF, the value's readers trim the rest.
    const std::string_view v = core::trim_start_ascii(line.substr(name.size() + 1), core::kHttpWhiteSpace);
    return std::string(core::trim_end_ascii(v, "\r\n"));
  };
  constexpr std::string_view kRetryAfter = "retry-after";
  constexpr std::string_view kContentEncoding = "content-encoding";
  if (!t.retry_after_seen && header_named(line, kRetryAfter)) {
    t.retry_after_seen = true;
    t.reply.retry_after = value(kRetryAfter);
  } else if (header_named(line, kContentEncoding)) {
    t.content_encoding = value(kContentEncoding);
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->abort->load() ? 1 : 0;
}

bool valid_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

// Replaces every occurrence of `secret` in `text`.
void blank_out(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
}

// "user:password" of a proxy variable's value ("scheme://user:password@host:port" or without scheme).
std::string_view user_info(std::string_view proxy) {
  if (const auto scheme = proxy.find("://"); scheme != std::string_view::npos) proxy.remove_prefix(scheme + 3);
  const auto at = proxy.rfind('@', proxy.find('/'));
  return at == std::string_view::npos ? std::string_view() : proxy.substr(0, at);
}

}  // namespace

std::string redact_credentials(std::string text) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    const std::string_view info = user_info(value);
    blank_out(text, info);
    if (const auto colon = info.find(':'); colon != std::string_view::npos && info.size() - colon > 3)
      blank_out(text, info.substr(colon + 1));
  }
  // Any address written with user information.
  for (std::size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
    const std::size_t start = scheme + 3;
    const std::size_t end = text.find_first_of(" \t\r\n/\"'", start);
    const std::size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
    if (at != std::string::npos && at >= start && at > start) text.replace(start, at - start, "***");
  }
  return text;
}

core::Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientConfig config) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return core::fail(fmt::format("libcurl did not start: {}", curl_easy_strerror(global)));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) return core::fail("libcurl was built without TLS");
  if (!valid_header_value(config.user_agent)) return core::fail("the User-Agent is not a valid header value");
  if (config.max_redirects < 0 || config.connect_timeout.count() <= 0 || config.request_timeout.count() <= 0)
    return core::fail("the time-outs and the redirect limit must be positive");
  std::shared_ptr<HttpClient> client(new HttpClient(std::move(config)));
  // One handle now, so that a libcurl that cannot make them fails here and not at the first search.
  void* handle = client->take_handle();
  if (!handle) return core::fail("libcurl could not create a transfer handle");
  client->give_back(handle);
  return client;
}

HttpClient::~HttpClient() {
  for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* HttpClient::take_handle() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      void* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  return curl_easy_init();
}

void HttpClient::give_back(void* handle) {
  curl_easy_reset(static_cast<CURL*>(handle));  // keeps its connections, drops every option
  {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

core::Result<HttpReply> HttpClient::get(const std::string& url, const std::atomic<bool>& abort) {
  if (auto parsed = boost::urls::parse_absolute_uri(url); !parsed)
    return core::fail("invalid URL: " + parsed.error().message());
  if (url.find('\0') != std::string::npos) return core::fail("invalid URL: it holds a NUL");
  void* raw = take_handle();
  if (!raw) return core::fail("libcurl could not create a transfer handle");
  CURL* h = static_cast<CURL*>(raw);
  Transfer t;
  t.max_body = config_.max_body_bytes;
  t.abort = &abort;
  std::array<char, CURL_ERROR_SIZE> error{};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, config_.max_redirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (config_.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, config_.ca_file->c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // gzip is asked for by hand, so that libcurl passes it through undecoded (see ContentDecoder).
  curl_slist* headers = curl_slist_append(nullptr, "Accept-Encoding: gzip");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, config_.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(config_.request_timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error.data());

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  long os_errno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  give_back(raw);
  curl_slist_free_all(headers);

  if (t.body_failure) return core::fail(std::move(*t.body_failure));
  if (code == CURLE_ABORTED_BY_CALLBACK) return core::fail("request cancelled");
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    if (error[0] != '\0' && text != error.data()) text += std::string(": ") + error.data();
    return std::unexpected(core::Error{redact_credentials(std::move(text)), static_cast<int>(os_errno)});
  }
  if (t.decoder) {
    if (!t.decoder->finish()) return core::fail("the answer's gzip body is cut short");
    t.reply.body = std::move(t.decoder->output());
  }
  t.reply.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
  return std::move(t.reply);
}

std::string HttpClient::describe() const {
  return fmt::format("HttpClient {{ user_agent: \"{}\", connect_timeout: {}ms, timeout: {}ms, max_redirects: {} }}",
                     config_.user_agent, config_.connect_timeout.count(), config_.request_timeout.count(),
                     config_.max_redirects);
}

}  // namespace zephrin::registry
