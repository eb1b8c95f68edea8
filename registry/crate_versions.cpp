// The versions of a crate, from its file in the sparse index, through the disk cache.
#include <algorithm>

#include "core/text/utf8.h"
#include "registry/cache.h"
#include "registry/crate_name.h"
#include "registry/crates_client.h"
#include "registry/index_file.h"

namespace zephrin::registry {

core::async::awaitable<std::expected<std::vector<VersionInfo>, CratesError>> CratesClient::crates_details(
    std::string name, core::async::CancellationToken token) const {
  if (auto valid = validate_crate_name(name); !valid) co_return std::unexpected(std::move(valid.error()));
  const std::string file_name = "versions-" + normalize_crate_name(name) + ".json";
  std::string label = "versions of `" + name + "`";
  Fetch<std::vector<VersionInfo>> fetch = [this, name, token] { return crates_fetch_versions(name, token); };
  co_return co_await cached_fetch<std::vector<VersionInfo>>({config_.cache_dir, clock_}, file_name, config_.info_ttl,
                                                            std::move(label), std::move(fetch), token);
}

core::async::awaitable<std::expected<std::vector<VersionInfo>, CratesError>> CratesClient::crates_fetch_versions(
    std::string name, core::async::CancellationToken token) const {
  auto text = co_await crates_fetch_index(name, token);
  if (!text && text.error().is<CratesError::NotFound>()) {
    // The index files a name under one of its spellings; try the other once.
    std::string variant = name;
    if (variant.find('-') != std::string::npos) std::replace(variant.begin(), variant.end(), '-', '_');
    else if (variant.find('_') != std::string::npos) std::replace(variant.begin(), variant.end(), '_', '-');
    else co_return std::unexpected(CratesError(CratesError::NotFound{std::move(name)}));
    text = co_await crates_fetch_index(variant, token);
    if (!text && text.error().is<CratesError::NotFound>())
      co_return std::unexpected(CratesError(CratesError::NotFound{std::move(name)}));
  }
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return parse_index_file(*text);
}

core::async::awaitable<std::expected<std::string, CratesError>> CratesClient::crates_fetch_index(
    std::string name, core::async::CancellationToken token) const {
  std::string url = config_.index_base + "/" + index_path(name);
  auto body = co_await crates_paced_get(paced(), std::move(url), name, Pace::No, std::move(token));
  if (body && !core::is_valid_utf8(*body))
    co_return std::unexpected(CratesError(CratesError::BadAnswer{"the index file is not UTF-8"}));
  co_return body;
}

}  // namespace zephrin::registry
