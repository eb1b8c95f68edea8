// The crates a `crates` argument asks for, read and validated for the header merge.
#pragma once

#include <expected>

#include "agent/types/crates_arg.h"
#include "agent/types/tool_error.h"
#include "core/toml/toml.h"

namespace zephrin::agent {

/// The crates to merge (name to TOML value, in name order), validated: every name is a crate name
/// and every value a version string or a dependency table. An empty table asks for nothing.
/// Failures are invalid arguments of "crates".
std::expected<toml::table, ToolError> requested_crates(const CratesArg& crates);

}  // namespace zephrin::agent
