#include "cli/terminal.h"

#include <unistd.h>

namespace zephrin::cli {

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace zephrin::cli
