// The disk cache of registry answers: one JSON file per question, fresh for a lifetime, replaced
// after each successful fetch and served in place of an answer that fails for a passing reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "registry/cache_clock.h"
#include "registry/crate_records.h"
#include "registry/crates_error.h"
#include "registry/json_document.h"

namespace zephrin::registry {

/// How far ahead of the clock an entry may be stamped and still count as fresh: a small skew between
/// machines is normal, while an entry from far ahead (a clock set back) would otherwise stay fresh for
/// ever. Such an entry still serves as the fallback.
inline constexpr std::uint64_t kFutureStampTolerance = 300;

template <class T>
struct CacheEntry {
  std::uint64_t fetched_at = 0;
  T data;
};

/// The passing failures, after which an older answer is served: Network, RateLimited, BadAnswer,
/// and Http with 408 or a status of 500 and above.
bool is_transient(const CratesError& e);

/// Whether an entry stamped `fetched_at` is still fresh at `now` for `lifetime`: its age (0 for a
/// stamp ahead of now) in whole seconds is below the lifetime, and it lies no more than
/// `kFutureStampTolerance` ahead.
bool is_fresh(std::uint64_t fetched_at, std::uint64_t now, std::chrono::seconds lifetime);

/// The entry in a cache file's bytes: none for an entry of another schema; an error text (with
/// position) for bytes that are not an entry with data of T's form.
template <class T>
Result<std::optional<CacheEntry<T>>, std::string> read_cache_entry(std::string_view bytes);

/// {"schema":1,"fetched_at":N,"data":...}, compact.
template <class T>
std::string write_cache_entry(std::uint64_t fetched_at, const T& data);

/// What `cached_fetch` needs of its client.
struct CacheContext {
  const std::filesystem::path& cache_dir;
  const Clock& clock;
};

template <class T>
using Fetch = std::function<core::async::awaitable<std::expected<T, CratesError>>()>;

/// The answer from a fresh `file_name` under the cache folder, else from `fetch` (stored on
/// success), else, for a passing failure, from the stored entry of any age, else Unreachable for
/// `label`. After `token` is cancelled a failure is returned as it is.
template <class T>
core::async::awaitable<std::expected<T, CratesError>> cached_fetch(CacheContext context, std::string file_name,
                                                                   std::chrono::seconds lifetime, std::string label,
                                                                   Fetch<T> fetch,
                                                                   core::async::CancellationToken token);

}  // namespace zephrin::registry
