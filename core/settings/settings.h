// The home folder and the desktop window's settings.json, read once at start.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zephrin::core {

enum class Theme { System, Dark, Light };

struct WindowState {
  float width = 1280.0f;
  float height = 860.0f;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  bool maximized = false;
  float editor_fraction = 0.62f;
  float side_panel_width = 0.0f;
  bool operator==(const WindowState&) const = default;
};

struct AiSettings {
  std::string provider = "anthropic";
  std::string anthropic_model;
  std::string openai_model;
  bool allow_run = true;
  bool operator==(const AiSettings&) const = default;
};

struct TaskConfig {
  std::vector<std::string> features;
  bool all_features = false;
  bool no_default_features = false;
  std::string args;
  std::string env;
  bool operator==(const TaskConfig&) const = default;
};

/// The record of settings.json; the defaults are those of a missing file.
struct Settings {
  Theme theme = Theme::System;
  std::string font_family = "Consolas";
  float font_size = 14.0f;
  std::string toolchain = "stable";
  std::string edition = "2024";
  bool default_release = false;
  bool clippy_on_save = false;
  bool rust_analyzer = true;
  bool inlay_hints = true;
  bool format_on_save = true;
  bool use_lld = true;
  bool ask_before_agent_actions = true;
  bool watch_mode = false;
  bool notify_long_runs = true;
  std::vector<std::filesystem::path> recent_files;
  WindowState window;
  AiSettings ai;
  std::optional<std::filesystem::path> project;
  std::optional<std::string> project_target;
  std::map<std::string, TaskConfig> project_tasks;  // ascending byte order of the task name
  bool operator==(const Settings&) const = default;
};

/// A reader error: the description and where the reader stopped (line from 1; column = bytes read on
/// that line, so 0 before its first byte).
struct SettingsError {
  std::string description;
  std::size_t line = 0;
  std::size_t column = 0;
  /// "{description} at line {line} column {column}"
  std::string text() const;
};

/// The home folder from ZEPHRIN_HOME, USERPROFILE or HOME, made absolute (links are not resolved);
/// never fails. It is not created here, nor by itself: each writer creates its own entry with every
/// missing parent, and a writer that may be the first to create the home folder (the logging
/// start-up) calls `platform::ensure_private_folder(home)` before making its entry, so the home
/// folder is only ever made private to the user.
std::filesystem::path resolve_home_folder();

/// Strict reading of a whole settings text.
std::expected<Settings, SettingsError> settings_from_json(std::string_view text);

/// A settings.json larger than this counts as unreadable; its twenty keys fill a few kilobytes.
inline constexpr std::uint64_t kMaxSettingsBytes = std::uint64_t{1} << 20;

/// settings.json of `home`; every failure gives the defaults (a parse failure also logs a WARN).
Settings load_settings(const std::filesystem::path& home);

}  // namespace zephrin::core
