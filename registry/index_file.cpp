/*
 * Turns a crate name into the path of its index file, and the text of such a file into sorted
 * version records. The text is cut at line feeds; each line that is not blank goes through
 * read_index_line and then to_version, and the collected records are sorted once at the end. A
 * malformed line costs only itself, and the call fails only when no record is left. The functions
 * share no state.
 */
#include "registry/index_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "core/logging/log.h"
#include "core/text/white_space.h"
#include "registry/index_line.h"
#include "registry/registry_log_targets.h"
#include "registry/semver.h"

namespace zephrin::registry {
namespace {

// Changes the bytes A to Z only, whatever the locale, so the bytes of non-ASCII characters pass
// through untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

VersionInfo to_version(IndexLine line) {
  VersionInfo v;
  v.num = std::move(line.vers);
  v.yanked = line.yanked;
  v.features = std::move(line.features);
  // Runs after `features` is in place, so on a shared name the `features2` list replaces the other
  // and is not joined to it: a = [x] and then a = [y] gives a = [y].
  if (line.features2)
    for (auto& [name, entries] : *line.features2) v.features.insert_or_assign(name, std::move(entries));
  // The set sorts the names and drops repeats. A dependency listed twice is named once, and one
  // optional entry is enough even if another entry of that name is not optional.
  std::set<std::string> optional;
  for (auto& dep : line.deps)
    if (dep.optional) optional.insert(std::move(dep.name));
  v.optional_deps.assign(optional.begin(), optional.end());
  v.rust_version = std::move(line.rust_version);
  v.created_at = std::move(line.pubtime);
  return v;
}

}  // namespace

std::string index_path(std::string_view name) {
  const std::string l = ascii_lower(name);
  // Sizes count bytes. "serde" takes the default branch and gives "se/rd/serde". An empty name
  // must not get here, since substr(2, 2) on it throws std::out_of_range.
  switch (l.size()) {
    case 1: return "1/" + l;
    case 2: return "2/" + l;
    case 3: return fmt::format("3/{}/{}", l.substr(0, 1), l);
    default: return fmt::format("{}/{}/{}", l.substr(0, 2), l.substr(2, 2), l);
  }
}

void sort_newest_first(std::vector<VersionInfo>& versions) {
  // Each `num` is parsed once here and not in every comparison. The pointers refer into
  // `versions`, which must not be resized while they are in use.
  struct Keyed {
    std::optional<SemVer> semver;
    VersionInfo* version;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(versions.size());
  for (auto& v : versions) keyed.push_back({parse_semver(v.num), &v});
  // Parsed versions come before unparsed ones, so the two kinds are never compared by text.
  // Semantic order puts 1.10.0 before 1.9.0, which byte order would reverse.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.semver.has_value() != b.semver.has_value()) return a.semver.has_value();
    if (a.semver) return compare_semver(*a.semver, *b.semver) > 0;
    return a.version->num > b.version->num;
  });
  // A second vector is needed: moving records within `versions` would overwrite some that later
  // keys still point to.
  std::vector<VersionInfo> sorted;
  sorted.reserve(versions.size());
  for (auto& k : keyed) sorted.push_back(std::move(*k.version));
  versions = std::move(sorted);
}

std::expected<std::vector<VersionInfo>, CratesError> parse_index_file(std::string_view text) {
  std::vector<VersionInfo> versions;
  std::size_t bad = 0;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    // Without a line feed `newline` is npos and substr takes all that is left, so an unterminated
    // last line is read too.
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    line = core::trim_unicode_white_space(line);  // a CR before the line feed goes with it
    if (line.empty()) continue;
    auto read = read_index_line(line);
    if (!read) {
      ++bad;
      if (core::log::enabled(core::log::Level::Warn, kIndexLogTarget))
        core::log::warn(kIndexLogTarget, "skipping a malformed sparse-index line: " + read.error());
      continue;
    }
    versions.push_back(to_version(std::move(*read)));
  }
  if (versions.empty())
    return std::unexpected(
        CratesError(CratesError::BadAnswer{fmt::format("the index file has no usable version ({} bad lines)", bad)}));
  sort_newest_first(versions);
  return versions;
}

}  // namespace zephrin::registry
