// zephrin_mcp: Zephrin's MCP server on standard input and output.
#include "mcp/run_program.h"

int main(int argc, char** argv) { return zephrin::mcp::run_program(argc, argv, {}); }
