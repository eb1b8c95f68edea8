#include "registry/crates_client.h"

#include <fmt/format.h>

#include "core/version.h"
#include "registry/http_transport.h"

namespace zephrin::registry {

CratesClientConfig default_crates_client_config(const std::filesystem::path& home) {
  CratesClientConfig config;
  config.cache_dir = home / "crates-cache";
  return config;
}

HttpClientConfig registry_http_config() {
  HttpClientConfig http;
  http.user_agent = fmt::format("Zephrin/{} (+https://github.com/zephrin-dev/zephrin)", core::kVersion);
  http.connect_timeout = std::chrono::seconds(8);
  http.request_timeout = std::chrono::seconds(30);
  return http;
}

CratesClient::CratesClient(CratesClientConfig config, std::shared_ptr<RegistryTransport> transport,
                           std::shared_ptr<PacingClock> pacing_clock, Clock clock)
    : config_(std::move(config)),
      transport_(std::move(transport)),
      pacing_(std::make_shared<PacingState>(config_.min_interval)),
      pacing_clock_(std::move(pacing_clock)),
      clock_(std::move(clock)) {}

std::string CratesClient::describe() const {
  return fmt::format(
      "CratesClient {{ cache_dir: \"{}\", api_base: \"{}\", index_base: \"{}\", search_ttl: {}s, info_ttl: {}s, "
      "min_interval: {}s, transport: {} }}",
      config_.cache_dir.string(), config_.api_base, config_.index_base, config_.search_ttl.count(),
      config_.info_ttl.count(), config_.min_interval.count(), transport_->describe());
}

core::Result<std::shared_ptr<CratesClient>> build_crates_client(CratesClientConfig config, HttpClientConfig http) {
  auto client = HttpClient::create(std::move(http));
  if (!client) return std::unexpected(client.error().context("cannot create the HTTP client"));
  return std::make_shared<CratesClient>(std::move(config), std::make_shared<RegistryHttpTransport>(*client),
                                        steady_pacing_clock(), system_clock());
}

}  // namespace zephrin::registry
