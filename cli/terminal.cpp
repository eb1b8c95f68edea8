#include "cli/terminal.h"

#include "core/platform/stdio.h"

namespace zephrin::cli {

bool stderr_is_terminal() { return core::platform::is_terminal(core::platform::StdStream::Error); }

}  // namespace zephrin::cli
