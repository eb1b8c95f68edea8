#include "core/async/parked_handler.h"

namespace zephrin::core::async::detail {

asio::execution_context::id ParkingLot::id;

std::uint64_t ParkingLot::enter(std::weak_ptr<Parked> parked) {
  std::lock_guard lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  parked_.emplace(ticket, std::move(parked));
  return ticket;
}

void ParkingLot::leave(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  parked_.erase(ticket);
}

void ParkingLot::shutdown() {
  std::unordered_map<std::uint64_t, std::weak_ptr<Parked>> parked;
  {
    std::lock_guard lock(mutex_);
    parked.swap(parked_);
  }
  // A dropped handler's frames may hold other parked handlers, which then go with them.
  for (auto& [ticket, weak] : parked)
    if (auto handler = weak.lock()) handler->drop();
}

ParkingLot& parking_lot(const Executor& executor) {
  return asio::use_service<ParkingLot>(asio::query(executor, asio::execution::context_as<asio::execution_context&>));
}

}  // namespace zephrin::core::async::detail
