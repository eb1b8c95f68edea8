// What the registry client needs of HTTP: one GET at a time, answered with status, body and the
// retry delay. Statuses are not judged here; the paced GET turns them into registry errors.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/async/asio.h"
#include "core/async/cancellation.h"

namespace zephrin::registry {

struct TransportReply {
  std::uint16_t status = 0;
  std::string body;  ///< every byte of the body, after content decoding
  std::optional<std::uint64_t> retry_after_seconds;
};

class RegistryTransport {
 public:
  virtual ~RegistryTransport() = default;
  /// The transport's debug form, for diagnostics.
  virtual std::string describe() const = 0;
  /// One GET of `url`: the answer, or a failure text when it could not be completed. A cancelled
  /// `token` abandons the request and gives a failure at once.
  virtual core::async::awaitable<std::expected<TransportReply, std::string>> get(
      std::string url, core::async::CancellationToken token) = 0;
};

}  // namespace zephrin::registry
