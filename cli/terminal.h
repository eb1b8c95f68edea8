// Whether the console streams reach a terminal: colour sequences are kept on standard error only then.
#pragma once

namespace zephrin::cli {

bool stderr_is_terminal();

}  // namespace zephrin::cli
