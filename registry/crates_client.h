// The registry client: where the registry's web API and sparse index are, where answers are cached
// and for how long, the transport, the pacing and the clocks. Its questions (search, the versions of
// a crate, a crate's summary) go through the paced GET and the disk cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/error.h"
#include "registry/cache_clock.h"
#include "registry/crate_records.h"
#include "registry/crates_error.h"
#include "registry/http_client.h"
#include "registry/paced_get.h"
#include "registry/registry_transport.h"

namespace zephrin::registry {

/// The public registry's web API and sparse index.
inline constexpr const char* kRegistryApiBase = "https://crates.io/api/v1";
inline constexpr const char* kRegistryIndexBase = "https://index.crates.io";

struct CratesClientConfig {
  std::filesystem::path cache_dir;
  /// Absolute https addresses without a trailing slash; the public registry's unless a test points
  /// them at a server of its own.
  std::string api_base = kRegistryApiBase;
  std::string index_base = kRegistryIndexBase;
  std::chrono::seconds search_ttl{3600};
  std::chrono::seconds info_ttl{86400};
  std::chrono::seconds min_interval{1};
};

/// The client's configuration for the home folder `home`: its cache folder "crates-cache" in it.
CratesClientConfig default_crates_client_config(const std::filesystem::path& home);

/// The HTTP settings of the product: its User-Agent, 8 s to connect, 30 s for a whole request.
HttpClientConfig registry_http_config();

class CratesClient {
 public:
  CratesClient(CratesClientConfig config, std::shared_ptr<RegistryTransport> transport,
               std::shared_ptr<PacingClock> pacing_clock, Clock clock);

  const CratesClientConfig& config() const { return config_; }
  std::string describe() const;

  /// One page of the registry's search for `query` (trimmed; blank gives no hits without asking).
  core::async::awaitable<std::expected<SearchResults, CratesError>> crates_search(
      std::string query, std::uint32_t page, std::uint32_t per_page, core::async::CancellationToken token) const;

  /// Every published version of the crate, newest first, from its sparse-index file.
  core::async::awaitable<std::expected<std::vector<VersionInfo>, CratesError>> crates_details(
      std::string name, core::async::CancellationToken token) const;

  /// The crate's summary from the web API's answer about it.
  core::async::awaitable<std::expected<CrateSummary, CratesError>> fetch_crate_info_cached(
      std::string name, core::async::CancellationToken token) const;

 private:
  PacedGetContext paced() const { return {*transport_, *pacing_, *pacing_clock_}; }
  core::async::awaitable<std::expected<std::string, CratesError>> crates_fetch_index(
      std::string name, core::async::CancellationToken token) const;
  core::async::awaitable<std::expected<std::vector<VersionInfo>, CratesError>> crates_fetch_versions(
      std::string name, core::async::CancellationToken token) const;

  const CratesClientConfig config_;
  const std::shared_ptr<RegistryTransport> transport_;
  const std::shared_ptr<PacingState> pacing_;
  const std::shared_ptr<PacingClock> pacing_clock_;
  const Clock clock_;
};

/// The HTTP client, its transport and the registry client over them, as the MCP program's start-up
/// makes them; "cannot create the HTTP client: {}" when the HTTP client cannot be built.
core::Result<std::shared_ptr<CratesClient>> build_crates_client(CratesClientConfig config,
                                                                HttpClientConfig http = registry_http_config());

}  // namespace zephrin::registry
