// A crate's summary from the web API's answer about that one crate, through the disk cache.
#include "registry/cache.h"
#include "registry/crate_name.h"
#include "registry/crates_client.h"
#include "registry/record_readers.h"
#include "registry/summarize.h"

namespace zephrin::registry {

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
core::async::awaitable<std::expected<CrateSummary, CratesError>> CratesClient::fetch_crate_info_cached(
    std::string name, core::async::CancellationToken token) const {
  if (auto valid = validate_crate_name(name); !valid) co_return std::unexpected(std::move(valid.error()));
  // The include parameter is always sent, empty: the summary needs none of the related records.
  const std::string url = config_.api_base + "/crates/" + name + "?include=";
  const std::string file_name = "summary-" + normalize_crate_name(name) + ".json";
  Fetch<CrateSummary> fetch = [this, url, name,
                               token]() -> core::async::awaitable<std::expected<CrateSummary, CratesError>> {
    auto body = co_await crates_paced_get(paced(), url, name, Pace::Yes, token);
    if (!body) co_return std::unexpected(std::move(body.error()));
    auto raw = read_raw_crate_response(*body);
    if (!raw) co_return std::unexpected(CratesError(CratesError::BadAnswer{"crate answer: " + raw.error()}));
    co_return summarize_raw_crate(std::move(raw->crate));
  };
  co_return co_await cached_fetch<CrateSummary>({config_.cache_dir, clock_}, file_name, config_.info_ttl,
                                                "crate `" + name + "`", std::move(fetch), token);
}
#pragma GCC diagnostic pop

}  // namespace zephrin::registry
