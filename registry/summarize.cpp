/*
 * Builds the summary of a raw crate record, moving its strings over except for the trimmed
 * description, which is copied.
 */
#include "registry/summarize.h"

#include "core/text/white_space.h"

namespace zephrin::registry {

CrateSummary summarize_raw_crate(RawCrate raw) {
  CrateSummary s;
  // The first usable one wins and ends the loop: with no stable version, default "0.0.0" and max
  // "0.1.0-rc.1", the result is "0.1.0-rc.1".
  for (auto* candidate : {&raw.max_stable_version, &raw.default_version, &raw.max_version}) {
    if (*candidate && !(*candidate)->empty() && **candidate != "0.0.0") {
      s.newest_version = std::move(**candidate);
      break;
    }
  }
  if (raw.description) {
    const auto trimmed = core::trim_unicode_white_space(*raw.description);
    if (!trimmed.empty()) s.description = std::string(trimmed);
  }
  s.name = std::move(raw.name);
  s.downloads = raw.downloads;
  s.recent_downloads = raw.recent_downloads;
  s.documentation = std::move(raw.documentation);
  s.repository = std::move(raw.repository);
  s.homepage = std::move(raw.homepage);
  s.updated_at = std::move(raw.updated_at);
  s.exact_match = raw.exact_match;
  return s;
}

}  // namespace zephrin::registry
