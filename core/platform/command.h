// A process command that has not been started yet: program, arguments, environment changes, working
// folder and what each standard stream is connected to.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zephrin::core::platform {

enum class Stdio { Inherit, Null, Pipe };

struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;
  /// Applied in order on top of the inherited environment: a value sets the variable, nullopt
  /// removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::optional<std::filesystem::path> working_dir;
  Stdio stdin_mode = Stdio::Inherit;
  Stdio stdout_mode = Stdio::Inherit;
  Stdio stderr_mode = Stdio::Inherit;

  Command& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
  // The strings are made in place: g++ 12 false warning, see ARCHITECTURE.md (a moved string).
  Command& set_env(std::string_view name, std::string_view value) {
    env.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(value));
    return *this;
  }
  Command& remove_env(std::string_view name) {
    env.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple());
    return *this;
  }
  /// The value this command gives `name` when started, or nullopt when it removes it; `inherited`
  /// answers for variables the command does not touch.
  std::optional<std::string> env_value(const std::string& name, std::optional<std::string> inherited) const {
    for (const auto& [n, v] : env)
      if (n == name) inherited = v;
    return inherited;
  }
};

}  // namespace zephrin::core::platform
