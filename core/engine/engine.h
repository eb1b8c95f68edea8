// The one shared state of the build and run engine, built once by each program's main and shared by
// counted reference: home folder, settings, the build lock, the job registry (a new job under a name
// cancels the one before it), the bin map, linker facts and the script-folder map.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/async/async_mutex.h"
#include "core/async/cancellation.h"
#include "core/async/once.h"
#include "core/engine/run_report.h"
#include "core/engine/run_request.h"
#include "core/error.h"
#include "core/logging/log_targets.h"
#include "core/output/run_events.h"
#include "core/settings/settings.h"

namespace zephrin::core {

/// Which crate set holds a script name's bin source.
struct BinEntry {
  std::filesystem::path set_folder;
  std::string set_name;
};

/// A job's entry in the registry: the registration's generation and the job's token.
struct RegisteredJob {
  std::uint64_t generation = 0;
  async::CancellationToken token;
};

class Engine {
 public:
  Engine(std::filesystem::path home, Settings settings);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const std::filesystem::path& home() const { return home_; }

  /// Runs a script under the request's job name: registers it as a child of `parent` (cancelling a
  /// run still registered under the name), runs the pipeline, finishes the registration, and then
  /// sends the sink the stage that the run has finished. Never fails.
  async::awaitable<RunReport> run(RunRequest request, async::CancellationToken parent, RunEventSink sink);

  /// A full copy of the settings, taken under the settings lock.
  Settings settings_snapshot() const;

  /// Registers a job under `name` with a child of `parent`; a job still registered under that name
  /// is cancelled and replaced.
  RegisteredJob register_job(const std::string& name, const async::CancellationToken& parent);
  /// Removes the registration only if it is still the one `generation` made.
  void finish_job(const std::string& name, std::uint64_t generation);
  /// Cancels the job registered under `name`, if any, and removes its registration.
  void cancel_job(const std::string& name);
  /// Whether a job is registered under `name` now.
  bool has_job(const std::string& name);

  /// Records (or, with nullopt, removes) the folder of a named script's file.
  void set_script_path(const std::string& name, std::optional<std::filesystem::path> folder);
  /// The recorded folder of a named script; none without a name or an entry.
  std::optional<std::filesystem::path> script_folder(const std::optional<std::string>& name) const;

  // Bin map: which crate set holds each script name's bin source.
  /// Records the set holding `name`'s bin source and returns the entry it replaced, in one step.
  std::optional<BinEntry> replace_bin(const std::string& name, BinEntry entry);
  std::optional<BinEntry> bin(const std::string& name) const;
  std::optional<BinEntry> take_bin(const std::string& name);

  /// The build lock, held while a bin source is written and built: one cargo build at a time per
  /// process. None when `cancel` fires first.
  async::awaitable<std::optional<async::AsyncMutex::Guard>> lock_build(const async::CancellationToken& cancel);
  /// The build lock when it is free now.
  std::optional<async::AsyncMutex::Guard> try_lock_build();

  /// Whether the toolchain's host is a Windows MSVC host: the first caller learns it with `learn`,
  /// later and concurrent callers wait for its answer.
  async::awaitable<bool> msvc_host(std::function<async::awaitable<bool>()> learn);

  /// The dump helper crate's folder under the home, written the first time it is asked for; a
  /// failed write is not remembered.
  Result<std::filesystem::path> dump_crate_folder();
  /// The dump helper crate's folder once known.
  std::optional<std::filesystem::path> dump_folder() const;
  /// Takes `folder` as the dump helper crate's unless one is known already; returns the one kept.
  std::filesystem::path keep_dump_folder(std::filesystem::path folder);

  /// Whether builds link with rust-lld no more: set for good once rust-lld was not found.
  bool lld_disabled() const;
  void disable_lld();

 private:
  std::filesystem::path home_;
  mutable std::mutex settings_mutex_;
  Settings settings_;
  async::AsyncMutex build_lock_;
  std::mutex jobs_mutex_;
  std::unordered_map<std::string, RegisteredJob> jobs_;
  std::atomic<std::uint64_t> next_generation_{1};
  mutable std::mutex bins_mutex_;
  std::unordered_map<std::string, BinEntry> bins_;
  async::AsyncOnce<bool> msvc_host_;
  async::OnceCell<std::filesystem::path> dump_folder_;
  mutable std::mutex script_folders_mutex_;
  std::unordered_map<std::string, std::filesystem::path> script_folders_;
  std::atomic<bool> lld_disabled_{false};
};

}  // namespace zephrin::core
