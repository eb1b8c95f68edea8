// The one registry GET: optionally spaced so that two paced requests never start less than an
// interval apart, then the answer's status turned into the body or a registry error. No retries.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/async/async_mutex.h"
#include "core/async/cancellation.h"
#include "registry/crates_error.h"
#include "registry/registry_transport.h"

namespace zephrin::registry {

/// The monotonic time of the pacing and its sleeps; tests hand in a virtual one.
class PacingClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~PacingClock() = default;
  virtual TimePoint now() const = 0;
  /// Waits until `when`; false when `token` was cancelled first.
  virtual core::async::awaitable<bool> sleep_until(TimePoint when, core::async::CancellationToken token) = 0;
};

/// std::chrono::steady_clock with Asio timers.
std::shared_ptr<PacingClock> steady_pacing_clock();

/// Shared by every request of one client; `next_allowed` is only touched while `lock` is held.
struct PacingState {
  explicit PacingState(std::chrono::nanoseconds gap) : interval(gap) {}
  core::async::AsyncMutex lock;
  std::optional<PacingClock::TimePoint> next_allowed;  ///< earliest start of the next paced request
  const std::chrono::nanoseconds interval;
};

/// What one paced GET needs of its client.
struct PacedGetContext {
  RegistryTransport& transport;
  PacingState& pacing;
  PacingClock& clock;
};

/// Whether a GET waits its turn behind the client's other paced ones.
enum class Pace { Yes, No };

/// GET `url`: the body of a 2xx answer; NotFound carrying `name` for 404 and 410; RateLimited for
/// 429; Http for any other status; Network when the transport fails. With `Pace::Yes`, the request
/// first waits its turn. A cancelled `token` gives a Network error without waiting further.
core::async::awaitable<std::expected<std::string, CratesError>> crates_paced_get(PacedGetContext context,
                                                                                 std::string url, std::string name,
                                                                                 Pace pace,
                                                                                 core::async::CancellationToken token);

}  // namespace zephrin::registry
