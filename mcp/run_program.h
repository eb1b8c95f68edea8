// The whole of zephrin_mcp behind its main: the command line, the runtime, the start-up and the
// exit code. Its own function so that a test program can run the same with other start-up options.
#pragma once

#include "mcp/async_main.h"

namespace zephrin::mcp {

/// 0 after a normal end, 1 when the start-up or the service failed (reported on stderr), 2 for a
/// usage error, 101 when the runtime could not be built or an internal failure escaped.
int run_program(int argc, char** argv, StartupOptions options);

}  // namespace zephrin::mcp
