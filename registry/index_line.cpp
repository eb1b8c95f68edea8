/*
 * Reads one index line into an IndexLine and chooses among finished version records. The reader
 * calls back with a field number and a token, and the switch sends each value to its member. The
 * choosing functions work on VersionInfo and parse `num` anew on each call.
 */
#include "registry/index_line.h"

#include <array>

#include "registry/record_readers.h"
#include "registry/semver.h"

namespace zephrin::registry {
namespace {

// The position of a name is the number the switch in read_index_line receives, so reordering this
// list means renumbering the cases.
constexpr std::array<std::string_view, 7> kIndexLineFields = {"vers",      "yanked",       "deps",   "features",
                                                              "features2", "rust_version", "pubtime"};
constexpr RecordShape kIndexLine{"IndexLine", kIndexLineFields, 0b1, 1};

constexpr std::array<std::string_view, 2> kIndexDepFields = {"name", "optional"};
constexpr RecordShape kIndexDep{"IndexDep", kIndexDepFields, 0b1, 1};

Result<void, JsonFailure> read_dep(JsonReader& r, const Token& t, IndexDep& d) {
  return r.record(t, kIndexDep, [&](std::size_t i, const Token& v) -> Result<void, JsonFailure> {
    return i == 0 ? r.text(v, d.name) : r.boolean(v, d.optional);
  });
}

}  // namespace

// Values go straight into `out` while the document is being read. A failure part way discards the
// half-filled record and returns only the message.
Result<IndexLine, std::string> read_index_line(std::string_view line) {
  IndexLine out;
  auto ok = read_document(line, [&](JsonReader& r, const Token& t) {
    return r.record(t, kIndexLine, [&](std::size_t i, const Token& v) -> Result<void, JsonFailure> {
      switch (i) {
        case 0: return r.text(v, out.vers);
        case 1: return r.boolean(v, out.yanked);
        case 2: return r.list(v, [&](const Token& e) { return read_dep(r, e, out.deps.emplace_back()); });
        case 3: return read_record(r, v, out.features);
        // emplace() sets the optional before its value is read, so to_version can tell a line with
        // this key from one without it.
        case 4: return read_record(r, v, out.features2.emplace());
        case 5: return r.text(v, out.rust_version);
        default: return r.text(v, out.pubtime);
      }
    });
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return out;
}

bool is_stable_release(const VersionInfo& v) {
  if (v.yanked) return false;
  const auto parsed = parse_semver(v.num);
  // Only the pre-release part counts: 1.0.0-rc.1 fails, while 1.0.0+5 passes.
  return !parsed || parsed->pre.empty();
}

bool is_not_yanked(const VersionInfo& v) { return !v.yanked; }

// Needs no sorted input: 1.2.0, 1.10.0, 1.9.0 yields 1.10.0. The result points into `versions`, so
// it is valid only while that vector is unchanged, and it is null when no record both passes
// `test` and parses.
const VersionInfo* pick_newest_version(const std::vector<VersionInfo>& versions,
                                       const std::function<bool(const VersionInfo&)>& test) {
  const VersionInfo* best = nullptr;
  std::optional<SemVer> best_version;
  for (const auto& v : versions) {
    if (!test(v)) continue;
    auto parsed = parse_semver(v.num);
    if (!parsed) continue;
    if (!best_version || compare_semver(*parsed, *best_version) >= 0) {
      best = &v;
      best_version = std::move(parsed);
    }
  }
  return best;
}

}  // namespace zephrin::registry
