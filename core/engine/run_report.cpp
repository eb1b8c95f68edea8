#include "core/engine/run_report.h"

#include "core/overloaded.h"
#include "core/text/rust_escape.h"

namespace zephrin::core {

std::string run_status_debug_text(const RunStatus& status) {
  using S = RunStatus;
  return std::visit(Overloaded{
                        [](const S::Success&) { return std::string("Success"); },
                        [](const S::Failed&) { return std::string("Failed"); },
                        [](const S::CompileError&) { return std::string("CompileError"); },
                        [](const S::Cancelled&) { return std::string("Cancelled"); },
                        [](const S::TimedOut&) { return std::string("TimedOut"); },
                        [](const S::Error& error) { return "Error(" + debug_quote(error.text) + ")"; },
                    },
                    status.value);
}

}  // namespace zephrin::core
