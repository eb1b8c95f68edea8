// A crate record of the web API turned into the summary that the client caches and reports.
#pragma once

#include "registry/crate_records.h"

namespace zephrin::registry {

/// `newest_version` is the first of max_stable_version, default_version and max_version that is
/// present, not empty and not "0.0.0" (else empty); the description is trimmed of Unicode white space
/// and absent when nothing is left; the other fields move over unchanged.
CrateSummary summarize_raw_crate(RawCrate raw);

}  // namespace zephrin::registry
