#include "core/engine/run_report.h"

#include "core/text/rust_escape.h"

namespace zephrin::core {

std::string run_status_debug_text(const RunStatus& status) {
  struct Visitor {
    std::string operator()(const RunStatus::Success&) const { return "Success"; }
    std::string operator()(const RunStatus::Failed&) const { return "Failed"; }
    std::string operator()(const RunStatus::CompileError&) const { return "CompileError"; }
    std::string operator()(const RunStatus::Cancelled&) const { return "Cancelled"; }
    std::string operator()(const RunStatus::TimedOut&) const { return "TimedOut"; }
    std::string operator()(const RunStatus::Error& error) const { return "Error(" + debug_quote(error.text) + ")"; }
  };
  return std::visit(Visitor{}, status.value);
}

}  // namespace zephrin::core
