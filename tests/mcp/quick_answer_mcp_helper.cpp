// zephrin_mcp with a window answer time-out of a second and a half instead of ten minutes, so a
// test can show a window that never answers. Everything else is the program itself.
#include <chrono>

#include "mcp/run_program.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  return zephrin::mcp::run_program(argc, argv, {.answer_timeout = 1500ms});
}
