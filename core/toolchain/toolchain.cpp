#include "core/toolchain/toolchain.h"

#include <algorithm>
#include <cstdlib>

#include "core/platform/file_status.h"
#include "core/text/white_space.h"

namespace zephrin::core {
namespace {

std::filesystem::path cargo_home() {
  const char* explicit_home = std::getenv("CARGO_HOME");
  if (explicit_home && *explicit_home) return explicit_home;
  // USERPROFILE wins whenever it is set, even empty; an empty or missing base is the current folder.
  const char* base = std::getenv("USERPROFILE");
  if (!base) base = std::getenv("HOME");
  return std::filesystem::path(base && *base ? base : ".") / ".cargo";
}

// A regular file, after following links; anything that cannot be queried is a miss.
bool names_regular_file(const std::filesystem::path& path) {
  const auto status = platform::file_status(path);
  return status && status->regular;
}

}  // namespace

std::filesystem::path find_tool(std::string_view tool) {
  const std::filesystem::path file_name{std::string(tool)};
  if (auto candidate = cargo_home() / "bin" / file_name; names_regular_file(candidate)) return candidate;
  if (const char* path = std::getenv("PATH")) {
    const std::string_view entries = path;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = std::min(entries.find(':', start), entries.size());
      const std::string_view entry = entries.substr(start, end - start);
      // An empty entry is the current folder: the bare name, tested relative to it.
      auto candidate = entry.empty() ? file_name : std::filesystem::path(std::string(entry)) / file_name;
      if (names_regular_file(candidate)) return candidate;
      if (end == entries.size()) break;
      start = end + 1;
    }
  }
  return file_name;
}

bool path_is_file(const std::filesystem::path& path) { return path.is_absolute() && names_regular_file(path); }

platform::Command tool_command(std::string_view toolchain, const std::filesystem::path& program) {
  platform::Command command;
  command.program = program;
  if (!toolchain.empty()) {
    const std::string variable = "RUSTUP_TOOLCHAIN";
    command.set_env(variable, std::string(toolchain));
  }
  return command;
}

Toolchain resolve_toolchain(const Settings& settings) {
  Toolchain t;
  t.name = std::string(trim_unicode_white_space(settings.toolchain));
  t.cargo = find_tool("cargo");
  t.rustc = find_tool("rustc");
  t.rustfmt = find_tool("rustfmt");
  t.rust_analyzer = find_tool("rust-analyzer");
  t.rustup = find_tool("rustup");
  return t;
}

std::filesystem::path target_dir_of(const std::filesystem::path& folder) { return folder / "target"; }

}  // namespace zephrin::core
