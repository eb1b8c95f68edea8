#include "core/settings/settings.h"

#include <cstdlib>
#include <system_error>

namespace zephrin::core {
namespace {

// Set and not empty.
const char* non_empty_env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

std::filesystem::path resolve_home_folder() {
  std::filesystem::path home;
  if (const char* explicit_home = non_empty_env("ZEPHRIN_HOME")) {
    home = explicit_home;
  } else {
    // USERPROFILE wins whenever it is set, even empty; an empty or missing base is the current folder.
    const char* base = std::getenv("USERPROFILE");
    if (!base) base = std::getenv("HOME");
    home = base && *base ? std::filesystem::path(base) / ".zephrin" : std::filesystem::path(".zephrin");
  }
  // Made absolute once, so a later change of the current folder cannot move it; links are kept.
  std::error_code ec;
  auto absolute = std::filesystem::absolute(home, ec);
  return ec ? home : absolute;
}

}  // namespace zephrin::core
