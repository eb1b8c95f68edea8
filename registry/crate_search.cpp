#include "registry/crate_search.h"

#include <algorithm>

#include "core/async/strand.h"
#include "core/logging/log.h"
#include "registry/features.h"
#include "registry/registry_log_targets.h"

namespace zephrin::registry {
namespace {

namespace asio = core::async::asio;
using core::async::awaitable;
using core::async::CancellationToken;

using Versions = std::expected<std::vector<VersionInfo>, CratesError>;
using Summary = std::expected<CrateSummary, CratesError>;

// Both lookups of the first hit, interleaved on one strand; neither is a task of its own.
awaitable<std::pair<Versions, Summary>> first_hit_lookups(const CratesClient& client, std::string name,
                                                          CancellationToken token) {
  using namespace asio::experimental::awaitable_operators;
  auto [versions, summary] =
      co_await (client.crates_details(name, token) && client.fetch_crate_info_cached(name, token));
  co_return std::pair<Versions, Summary>(std::move(versions), std::move(summary));
}

}  // namespace

std::uint32_t crate_search_page_size(std::optional<std::uint64_t> take) {
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(take.value_or(10), 1, 50));
}

awaitable<std::expected<std::vector<CrateSearchHit>, CratesError>> search_crates(const CratesClient& client,
                                                                                 std::string query,
                                                                                 std::optional<std::uint64_t> take,
                                                                                 CancellationToken token) {
  auto results = co_await client.crates_search(std::move(query), 1, crate_search_page_size(take), token);
  if (!results) co_return std::unexpected(std::move(results.error()));
  std::vector<CrateSearchHit> hits;
  hits.reserve(results->crates.size());
  for (auto& c : results->crates)
    hits.push_back({std::move(c.name), std::move(c.newest_version), std::move(c.description), c.downloads, {}});
  if (hits.empty()) co_return hits;

  const std::string& name = hits.front().name;
  auto [versions, summary] = co_await core::async::on_own_strand(first_hit_lookups(client, name, token));
  if (!versions) co_return hits;  // the hit keeps what the search said of it
  if (!summary) core::log::info(kClientLogTarget, "no summary for " + name + ": " + summary.error().text());
  // Newest first: the highest version, yanked or a pre-release, names the features.
  if (!versions->empty()) hits.front().features = version_feature_names(versions->front());
  co_return hits;
}

}  // namespace zephrin::registry
