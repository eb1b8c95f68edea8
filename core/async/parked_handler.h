// A completion handler parked in one of our own primitives (an event's waiters, the mutex's queue,
// a token's wait) rather than in one of Asio's objects. When an execution context shuts down, Asio
// destroys the handlers pending in its own objects, unrun; a parked handler is destroyed then too.
// Without that, a task parked in a primitive that its own frame keeps alive would outlive its
// runtime for good: the handler owns the frame, and the frame owns the primitive.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>

#include "core/async/asio.h"

namespace zephrin::core::async {

namespace detail {

/// What a context's shutdown destroys.
class Parked {
 public:
  virtual ~Parked() = default;
  virtual void drop() = 0;
};

/// The parked handlers of one execution context.
class ParkingLot : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit ParkingLot(asio::execution_context& context) : service(context) {}

  /// Enters `parked`; the ticket takes it out again.
  std::uint64_t enter(std::weak_ptr<Parked> parked);
  void leave(std::uint64_t ticket);

 private:
  void shutdown() override;

  std::mutex mutex_;
  std::uint64_t next_ticket_ = 1;
  std::unordered_map<std::uint64_t, std::weak_ptr<Parked>> parked_;
};

ParkingLot& parking_lot(const Executor& executor);

}  // namespace detail

/// One handler, completed once on its executor, or destroyed unrun when the executor's context
/// shuts down first. Safe from any thread.
template <class Signature>
class ParkedHandler final : public detail::Parked, public std::enable_shared_from_this<ParkedHandler<Signature>> {
  struct Private {};

 public:
  using Handler = asio::any_completion_handler<Signature>;

  ParkedHandler(Private, Handler handler, Executor executor)
      : handler_(std::move(handler)), executor_(std::move(executor)), lot_(&detail::parking_lot(executor_)) {}

  /// Parks `handler`, to be completed on `executor` (a running context's).
  static std::shared_ptr<ParkedHandler> park(Handler handler, Executor executor) {
    auto parked = std::make_shared<ParkedHandler>(Private{}, std::move(handler), std::move(executor));
    std::lock_guard lock(parked->mutex_);
    parked->ticket_ = parked->lot_->enter(parked->weak_from_this());
    return parked;
  }

  /// Parks `handler` with `on_cancel` on its cancellation slot, if it has one (Asio's cancellation,
  /// such as the losing side of `||`), put there before anybody else can complete the handler.
  template <class OnCancel>
  static std::shared_ptr<ParkedHandler> park(Handler handler, Executor executor, OnCancel on_cancel) {
    if (auto slot = handler.get_cancellation_slot(); slot.is_connected())
      slot.assign([on_cancel = std::move(on_cancel)](asio::cancellation_type) mutable { on_cancel(); });
    return park(std::move(handler), std::move(executor));
  }

  /// Posts the handler with `args` to its executor; false, doing nothing, when it was completed or
  /// destroyed before.
  template <class... Args>
  bool complete(Args... args) {
    // Held while posting: the context cannot finish shutting down meanwhile.
    std::lock_guard lock(mutex_);
    if (!handler_) return false;
    lot_->leave(ticket_);
    asio::post(executor_,
               [h = std::move(*handler_), ... args = std::move(args)]() mutable { std::move(h)(std::move(args)...); });
    handler_.reset();
    return true;
  }

  void drop() override {
    std::optional<Handler> dropped;  // destroyed outside the lock: it may own this object
    std::lock_guard lock(mutex_);
    dropped.swap(handler_);
  }

 private:
  std::mutex mutex_;
  std::optional<Handler> handler_;
  Executor executor_;
  detail::ParkingLot* lot_;
  std::uint64_t ticket_ = 0;
};

}  // namespace zephrin::core::async
