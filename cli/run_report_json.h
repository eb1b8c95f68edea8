// The one JSON object of `run --json` and `test --json`, written piece by piece: a large capture is
// never turned into a second copy of itself, and each record is expanded only while it is written.
#pragma once

#include <functional>
#include <string_view>

#include "core/engine/run_report.h"

namespace zephrin::cli {

/// The report's object in key order, pretty with two spaces per level, every key written (null when
/// absent), followed by a line feed; handed to `write` in pieces.
void write_run_report_json(const core::RunReport& report, const std::function<void(std::string_view)>& write);

}  // namespace zephrin::cli
