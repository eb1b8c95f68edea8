// Test doubles of the registry client's outside world: a virtual monotonic clock whose sleeps end at
// once, and a transport that answers from a table and records what was asked and when.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "registry/paced_get.h"
#include "registry/registry_transport.h"

namespace zephrin::registry::testing_fakes {

using namespace std::chrono_literals;

class VirtualClock final : public PacingClock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  core::async::awaitable<bool> sleep_until(TimePoint when, core::async::CancellationToken token) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(when - now_);
      if (when > now_) now_ = when;
    }
    // Yields like a real sleep, so that other tasks run meanwhile.
    co_await core::async::asio::post(co_await core::async::asio::this_coro::executor, core::async::use_awaitable);
    co_return !token.is_cancelled();
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  /// Time since the clock's start.
  std::chrono::nanoseconds elapsed() const { return now() - TimePoint{}; }
  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_{};
  std::vector<std::chrono::nanoseconds> sleeps_;
};

struct SentRequest {
  std::string url;
  std::chrono::nanoseconds at;  ///< on the virtual clock, when the transport was called
};

class FakeTransport final : public RegistryTransport {
 public:
  using Answer = std::function<core::Result<TransportReply>(const std::string& url)>;
  FakeTransport(VirtualClock& clock, Answer answer) : clock_(clock), answer_(std::move(answer)) {}

  std::string describe() const override { return "FakeTransport"; }
  core::async::awaitable<core::Result<TransportReply>> get(std::string url, core::async::CancellationToken) override {
    {
      std::lock_guard lock(mutex_);
      sent_.push_back({url, clock_.elapsed()});
    }
    co_return answer_(url);
  }
  std::vector<SentRequest> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& s : sent()) out.push_back(s.url);
    return out;
  }

 private:
  VirtualClock& clock_;
  Answer answer_;
  mutable std::mutex mutex_;
  std::vector<SentRequest> sent_;
};

inline TransportReply reply(std::uint16_t status, std::string body = {},
                            std::optional<std::uint64_t> retry_after = std::nullopt) {
  return TransportReply{status, std::move(body), retry_after};
}

}  // namespace zephrin::registry::testing_fakes
