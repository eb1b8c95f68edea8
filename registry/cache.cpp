/*
 * Keeps registry answers on disk and decides when to use them. A fetch first reads the stored
 * entry and returns it if fresh; otherwise it asks the registry, stores a good answer, and falls
 * back on the old entry when the failure is a passing one. File work runs through run_blocking,
 * away from the coroutine. Trouble reported by the cache's own reads and writes does not fail the
 * question: it counts as having no entry or is logged.
 */
#include "registry/cache.h"

#include <array>

#include "core/async/runtime.h"
#include "core/fsutil/fsutil.h"
#include "core/logging/log.h"
#include "core/platform/file.h"
#include "registry/http_client.h"
#include "registry/record_readers.h"
#include "registry/record_writers.h"
#include "registry/registry_log_targets.h"

namespace zephrin::registry {
namespace {

/// An entry holds less than the answer it was made from.
constexpr std::uint64_t kMaxCacheFileBytes = kMaxBodyBytes;

// The order matters: read_cache_entry picks its case by a field's index here, 0 for schema, 1 for
// fetched_at and the rest for data.
constexpr std::array<std::string_view, 3> kEntryFields = {"schema", "fetched_at", "data"};
constexpr RecordShape kEntry{"Entry", kEntryFields, 0b111, 3};

// Replaces the cache file; a failure is only logged, since the answer is good either way.
core::async::awaitable<void> store_entry(std::filesystem::path path, std::string file_name, std::string bytes) {
  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  auto write = [path = std::move(path), bytes = std::move(bytes)]() -> core::Result<void> {
    // The cache folder is made as a real folder of the home: a link planted there is refused.
    const std::filesystem::path folder = path.parent_path();
    auto made = core::platform::create_folders_below(folder.parent_path(), folder.filename());
    if (!made) return std::unexpected(made.error().context(made.error().path));
    return core::write_file_atomic(path, bytes);
  };
  // An exception from the blocking task is caught as well, because the caller already holds a good
  // answer that a failed write must not cost it.
  try {
    auto written = co_await core::async::run_blocking(std::move(write));
    if (!written)
      core::log::warn(kCacheLogTarget, "cannot write cache file " + file_name + ": " + written.error().message);
  } catch (const std::exception& e) {
    core::log::warn(kCacheLogTarget, "cache write task failed for " + file_name + ": " + e.what());
  }
}

}  // namespace

// An Http error of 503 or 408 passes, one of 404 does not, so a 404 reaches the caller even when
// an older entry is held.
bool is_transient(const CratesError& e) {
  if (e.is<CratesError::Network>() || e.is<CratesError::RateLimited>() || e.is<CratesError::BadAnswer>()) return true;
  const auto* http = e.get_if<CratesError::Http>();
  return http && (http->status >= 500 || http->status == 408);
}

bool is_fresh(std::uint64_t fetched_at, std::uint64_t now, std::chrono::seconds lifetime) {
  // Comparing first keeps both unsigned subtractions from wrapping. At now = 1000 a stamp of 1300
  // is fresh and 1301 is not.
  if (fetched_at > now) return fetched_at - now <= kFutureStampTolerance;  // age 0
  // With a lifetime of 60 an age of 59 is fresh and 60 is not.
  return now - fetched_at < static_cast<std::uint64_t>(lifetime.count());
}

template <class T>
Result<std::optional<CacheEntry<T>>, std::string> read_cache_entry(std::string_view bytes) {
  std::uint32_t schema = 0;
  bool schema_seen = false;
  CacheEntry<T> entry;
  auto ok = read_document(bytes, [&](JsonReader& r, const Token& t) {
    return r.record(t, kEntry, [&](std::size_t i, const Token& v) -> Result<void, JsonFailure> {
      switch (i) {
        case 0: {
          auto read = r.u32(v, schema);
          // Set only after a successful read, so the data case can tell a schema it has read from
          // the initial 0.
          schema_seen = read.has_value();
          return read;
        }
        case 1: return r.u64(v, entry.fetched_at);
        default:
          // The data of another schema need not have our form.
          if (schema_seen && schema != 1) return r.skip(v);
          // Also reached when data comes before schema: it is then read as T, and data of another
          // form is an error instead of no entry.
          return read_record(r, v, entry.data);
      }
    });
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  // Another schema is a plain miss, for which the caller logs no warning.
  if (schema != 1) return std::optional<CacheEntry<T>>();
  return std::optional<CacheEntry<T>>(std::move(entry));
}

template <class T>
std::string write_cache_entry(std::uint64_t fetched_at, const T& data) {
  std::string out = "{\"schema\":1,\"fetched_at\":" + std::to_string(fetched_at) + ",\"data\":";
  write_json(out, data);
  out += '}';
  return out;
}

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
template <class T>
core::async::awaitable<std::expected<T, CratesError>> cached_fetch(CacheContext context, std::string file_name,
                                                                   std::chrono::seconds lifetime, std::string label,
                                                                   Fetch<T> fetch,
                                                                   core::async::CancellationToken token) {
  // Read once, for both the age test and the stamp of a new entry: an answer asked for at 1000
  // that arrives at 1005 is stamped 1000. The context holds references, and both are used before
  // the first co_await.
  const std::uint64_t now = context.clock();
  const std::filesystem::path path = context.cache_dir / file_name;

  std::optional<CacheEntry<T>> held;
  // Named, as in store_entry. Read as written: from a real folder of the home, not through a link
  // planted at the folder or the file, and no larger than an answer could make it.
  auto read = [path] {
    const std::filesystem::path folder = path.parent_path();
    return core::platform::read_file_below(folder.parent_path(), folder.filename() / path.filename(),
                                           {.max_bytes = kMaxCacheFileBytes});
  };
  // A file that cannot be read, a missing one included, simply leaves held empty.
  if (auto bytes = co_await core::async::run_blocking(std::move(read))) {
    auto entry = read_cache_entry<T>(*bytes);
    if (!entry) core::log::warn(kCacheLogTarget, "ignoring unreadable cache file " + file_name + ": " + entry.error());
    else held = std::move(*entry);
  }
  // A stale entry stays in held as the fallback for a failed fetch.
  if (held && is_fresh(held->fetched_at, now, lifetime)) co_return std::move(held->data);

  auto fetched = co_await fetch();
  if (fetched) {
    co_await store_entry(path, file_name, write_cache_entry(now, *fetched));
    co_return fetched;
  }
  CratesError error = std::move(fetched.error());
  // Tested before the fallback, so neither a cancelled call nor a lasting error is covered up by
  // an old answer.
  if (token.is_cancelled() || !is_transient(error)) co_return std::unexpected(std::move(error));
  if (held) {
    core::log::info(kClientLogTarget, label + ": " + error.text() + "; serving the cached answer");
    co_return std::move(held->data);
  }
  co_return std::unexpected(CratesError::unreachable(std::move(label), std::move(error)));
}
#pragma GCC diagnostic pop

// The templates are defined only in this source file, so each record type used elsewhere needs a
// line below or it will not link. A type with a comma outside parentheses would split into two
// macro arguments.
#define ZEPHRIN_CACHED_RECORD(T)                                                                    \
  template Result<std::optional<CacheEntry<T>>, std::string> read_cache_entry<T>(std::string_view); \
  template std::string write_cache_entry<T>(std::uint64_t, const T&);                               \
  template core::async::awaitable<std::expected<T, CratesError>> cached_fetch<T>(                   \
      CacheContext, std::string, std::chrono::seconds, std::string, Fetch<T>, core::async::CancellationToken);
ZEPHRIN_CACHED_RECORD(SearchResults)
ZEPHRIN_CACHED_RECORD(CrateSummary)
ZEPHRIN_CACHED_RECORD(std::vector<VersionInfo>)
#undef ZEPHRIN_CACHED_RECORD

}  // namespace zephrin::registry
