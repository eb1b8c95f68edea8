#include "core/async/cancellation.h"

#include <optional>
#include <vector>

#include "core/async/parked_handler.h"

namespace zephrin::core::async {

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void CancelRegistration::reset() {
  if (id_ == 0) return;
  if (auto state = state_.lock()) {
    std::function<void()> dropped;  // destroyed outside the lock
    std::lock_guard lock(state->mutex);
    if (auto it = state->callbacks.find(id_); it != state->callbacks.end()) {
      dropped = std::move(it->second);
      state->callbacks.erase(it);
    }
  }
  state_.reset();
  id_ = 0;
}

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

CancellationToken CancellationToken::child() const {
  auto child_state = std::make_shared<State>();
  std::weak_ptr<State> weak = child_state;
  child_state->parent_link = on_cancel([weak] {
    if (auto s = weak.lock()) CancellationToken(std::move(s)).cancel();
  });
  return CancellationToken(std::move(child_state));
}

void CancellationToken::cancel() const {
  std::unordered_map<std::uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    callbacks.swap(state_->callbacks);
  }
  for (auto& [id, callback] : callbacks) callback();
}

bool CancellationToken::is_cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

CancelRegistration CancellationToken::on_cancel(std::function<void()> callback) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      auto id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(callback));
      return CancelRegistration(state_, id);
    }
  }
  callback();
  return {};
}

namespace {

// One pending `cancelled()` wait: completed exactly once, by the token or by Asio's cancellation.
struct CancelWait {
  std::mutex mutex;
  std::shared_ptr<ParkedHandler<void()>> handler;
  Executor executor;
  // Owned here rather than by the coroutine frame: the frame may end on another thread while the
  // initiation is still registering.
  CancelRegistration registration;

  void complete() {
    std::shared_ptr<ParkedHandler<void()>> parked;
    {
      std::lock_guard lock(mutex);
      parked = handler;
    }
    if (parked) parked->complete();
  }
};

// Starts a wait. Once the handler is stored, a completion on another thread may resume the awaiting
// coroutine and destroy this object, so everything it needs afterwards is copied to the stack first.
struct StartCancelWait {
  std::shared_ptr<CancelWait> wait;
  CancellationToken token;

  template <typename Handler>
  void operator()(Handler handler) const {
    const std::shared_ptr<CancelWait> pending = wait;
    const CancellationToken watched = token;
    {
      std::lock_guard lock(pending->mutex);
      pending->handler =
          ParkedHandler<void()>::park(std::move(handler), pending->executor, [pending] { pending->complete(); });
    }
    std::weak_ptr<CancelWait> weak = pending;
    CancelRegistration registration = watched.on_cancel([weak] {
      if (auto w = weak.lock()) w->complete();
    });
    std::lock_guard lock(pending->mutex);
    pending->registration = std::move(registration);
  }
};

}  // namespace

awaitable<void> CancellationToken::cancelled() const {
  auto executor = co_await asio::this_coro::executor;
  auto wait = std::make_shared<CancelWait>();
  wait->executor = executor;
  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  StartCancelWait start{wait, *this};
  co_await asio::async_initiate<decltype(use_awaitable), void()>(start, use_awaitable);
  std::lock_guard lock(wait->mutex);
  wait->registration.reset();
}

}  // namespace zephrin::core::async
