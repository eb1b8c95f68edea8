// Finding the user's Rust toolchain on disk and the command every tool is started with. Nothing is
// cached: each call reads the environment and the disk, so a toolchain installed meanwhile is found.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/platform/command.h"
#include "core/settings/settings.h"

namespace zephrin::core {

/// The tools one operation uses, resolved at its start.
struct Toolchain {
  /// The settings' toolchain, trimmed; empty leaves the choice to the environment.
  std::string name;
  std::filesystem::path cargo;
  std::filesystem::path rustc;
  std::filesystem::path rustfmt;
  std::filesystem::path rust_analyzer;
  std::filesystem::path rustup;
};

/// Where the program `tool` lies: the cargo home's bin folder, then PATH, else the bare name (left
/// to the system when started). Never fails.
std::filesystem::path find_tool(std::string_view tool);

/// True when `path` is absolute and names an existing regular file (links followed). A relative
/// path is false without looking at the disk.
bool path_is_file(const std::filesystem::path& path);

/// The not-yet-started command for `program`, with RUSTUP_TOOLCHAIN set to `toolchain` unless that
/// is empty (then the inherited environment is left as it is).
platform::Command tool_command(std::string_view toolchain, const std::filesystem::path& program);

/// The toolchain named by `settings`, with cargo, rustc, rustfmt, rust-analyzer and rustup looked
/// up in that order.
Toolchain resolve_toolchain(const Settings& settings);

/// The cargo target folder kept in `folder`.
std::filesystem::path target_dir_of(const std::filesystem::path& folder);

}  // namespace zephrin::core
