#include "core/engine/engine.h"

#include "core/dump/dump_crate.h"

namespace zephrin::core {

Engine::Engine(std::filesystem::path home, Settings settings)
    : home_(std::move(home)), settings_(std::move(settings)) {}

Settings Engine::settings_snapshot() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

RegisteredJob Engine::register_job(const std::string& name, const async::CancellationToken& parent) {
  auto token = parent.child();
  auto generation = next_generation_.fetch_add(1);
  std::optional<async::CancellationToken> replaced;
  {
    std::lock_guard lock(jobs_mutex_);
    auto [it, inserted] = jobs_.try_emplace(name, RegisteredJob{generation, token});
    if (!inserted) {
      replaced = std::move(it->second.token);
      it->second = RegisteredJob{generation, token};
    }
  }
  // Cancelled outside the lock: cancellation callbacks may run arbitrary code.
  if (replaced) replaced->cancel();
  return {generation, token};
}

void Engine::finish_job(const std::string& name, std::uint64_t generation) {
  std::lock_guard lock(jobs_mutex_);
  if (auto it = jobs_.find(name); it != jobs_.end() && it->second.generation == generation) {
    jobs_.erase(it);
  }
}

void Engine::cancel_job(const std::string& name) {
  std::optional<async::CancellationToken> token;
  {
    std::lock_guard lock(jobs_mutex_);
    if (auto it = jobs_.find(name); it != jobs_.end()) {
      token = std::move(it->second.token);
      jobs_.erase(it);
    }
  }
  if (token) token->cancel();
}

bool Engine::has_job(const std::string& name) {
  std::lock_guard lock(jobs_mutex_);
  return jobs_.contains(name);
}

void Engine::set_script_path(const std::string& name, std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(script_folders_mutex_);
  if (folder) script_folders_[name] = std::move(*folder);
  else script_folders_.erase(name);
}

std::optional<std::filesystem::path> Engine::script_folder(const std::optional<std::string>& name) const {
  if (!name) return std::nullopt;
  std::lock_guard lock(script_folders_mutex_);
  if (auto it = script_folders_.find(*name); it != script_folders_.end()) return it->second;
  return std::nullopt;
}

std::optional<BinEntry> Engine::replace_bin(const std::string& name, BinEntry entry) {
  std::lock_guard lock(bins_mutex_);
  auto [it, inserted] = bins_.try_emplace(name, entry);
  if (inserted) return std::nullopt;
  return std::exchange(it->second, std::move(entry));
}

std::optional<BinEntry> Engine::bin(const std::string& name) const {
  std::lock_guard lock(bins_mutex_);
  if (auto it = bins_.find(name); it != bins_.end()) return it->second;
  return std::nullopt;
}

std::optional<BinEntry> Engine::take_bin(const std::string& name) {
  std::lock_guard lock(bins_mutex_);
  auto it = bins_.find(name);
  if (it == bins_.end()) return std::nullopt;
  auto entry = std::move(it->second);
  bins_.erase(it);
  return entry;
}

async::awaitable<std::optional<async::AsyncMutex::Guard>> Engine::lock_build(const async::CancellationToken& cancel) {
  return build_lock_.lock(cancel);
}

std::optional<async::AsyncMutex::Guard> Engine::try_lock_build() { return build_lock_.try_lock(); }

async::awaitable<bool> Engine::msvc_host(std::function<async::awaitable<bool>()> learn) {
  return msvc_host_.get_or_init(std::move(learn));
}

Result<std::filesystem::path> Engine::dump_crate_folder() {
  if (auto folder = dump_folder_.get()) return *folder;
  auto written = write_dump_crate(home_);
  if (!written) return written;
  // Another caller may have been first; its folder wins.
  return keep_dump_folder(std::move(*written));
}

std::optional<std::filesystem::path> Engine::dump_folder() const { return dump_folder_.get(); }

std::filesystem::path Engine::keep_dump_folder(std::filesystem::path folder) {
  dump_folder_.set(std::move(folder));
  return *dump_folder_.get();
}

bool Engine::lld_disabled() const { return lld_disabled_.load(); }

void Engine::disable_lld() { lld_disabled_.store(true); }

}  // namespace zephrin::core
