// What the crate_search tool asks of the registry: one search page, and for its first hit the
// feature names of the crate's highest version.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "registry/crates_client.h"
#include "registry/crates_error.h"

namespace zephrin::registry {

/// One hit as the tool reports it; only the first hit carries features.
struct CrateSearchHit {
  std::string name;
  std::string newest_version;
  std::optional<std::string> description;
  std::uint64_t downloads = 0;
  std::vector<std::string> features;
};

/// Hits per page: 10 when absent, at least 1 and at most 50.
std::uint32_t crate_search_page_size(std::optional<std::uint64_t> take);

/// Page 1 of the search for `query` with `crate_search_page_size(take)` hits per page, every hit in
/// the registry's order; the first hit's versions and summary are looked up side by side, and the
/// highest version's feature names fill its list. Only a failed search fails.
core::async::awaitable<std::expected<std::vector<CrateSearchHit>, CratesError>> search_crates(
    const CratesClient& client, std::string query, std::optional<std::uint64_t> take,
    core::async::CancellationToken token);

}  // namespace zephrin::registry
