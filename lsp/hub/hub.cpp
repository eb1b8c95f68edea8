/*
 * Hands out the servers and documents only together with the guard of the mutex that protects
 * them, and keeps a second mutex per script name so that calls queue by name without holding that
 * state.
 */
#include "lsp/hub/hub.h"

#include <fmt/format.h>

namespace zephrin::lsp {

LspHub::LspHub(std::shared_ptr<core::Engine> shared_engine, HubEvents::Sender sender, HubOptions hub_options)
    : engine(std::move(shared_engine)), events(std::move(sender)), options(hub_options) {}

LspHub::~LspHub() {
  // Nothing holds the hub's servers once it is gone; end them now rather than when the program ends.
  for (auto& [key, entry] : state_.servers) {
    for (const auto& task : entry.tasks) task.cancel();
    entry.client->stopping->store(true);
    entry.client->kill_switch.cancel();
  }
}

core::async::awaitable<LspHub::Locked> LspHub::lock() {
  // This token is fresh and nobody else can cancel it, so the wait ends with the lock held and the
  // guard is taken without a check.
  auto guard = co_await mutex_.lock(core::async::CancellationToken());
  co_return Locked{std::move(*guard), state_};
}

core::async::awaitable<std::optional<core::async::AsyncMutex::Guard>> LspHub::lock_calls(
    const std::string& script_name, const core::async::CancellationToken& token) {
  std::shared_ptr<core::async::AsyncMutex> calls;
  {
    std::lock_guard lock(call_locks_mutex_);
    auto& slot = call_locks_[script_name];
    if (!slot) slot = std::make_shared<core::async::AsyncMutex>();
    // The copy keeps the mutex alive through the wait, which starts only after the map's thread
    // mutex is released.
    calls = slot;
  }
  co_return co_await calls->lock(token);
}

std::string intelligence_script_name(std::uint32_t pid) { return fmt::format("mcp{}-intel", pid); }

}  // namespace zephrin::lsp
