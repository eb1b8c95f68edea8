// One line of a crate's sparse-index file (one published version), and the choice of a newest
// version among the version records.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/crate_records.h"
#include "registry/json_document.h"

namespace zephrin::registry {

struct IndexDep {
  std::string name;
  bool optional = false;
};

struct IndexLine {
  std::string vers;
  bool yanked = false;
  std::vector<IndexDep> deps;
  FeatureMap features;
  std::optional<FeatureMap> features2;
  std::optional<std::string> rust_version;
  std::optional<std::string> pubtime;
};

/// One line as one whole JSON document (object or array form); keys other than the seven are
/// skipped, and the error is the reader's message with its position.
Result<IndexLine, std::string> read_index_line(std::string_view line);

/// Not yanked, and `num` without a pre-release part (a `num` that is no version passes).
bool is_stable_release(const VersionInfo& v);
bool is_not_yanked(const VersionInfo& v);

/// The record with the greatest semantic version among those that pass `test`; records whose `num`
/// is no version are skipped, and of equal versions the later one wins.
const VersionInfo* pick_newest_version(const std::vector<VersionInfo>& versions,
                                       const std::function<bool(const VersionInfo&)>& test);

}  // namespace zephrin::registry
