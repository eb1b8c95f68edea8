// What the registry client needs of HTTP: one GET at a time, answered with status, body and the
// retry delay. Statuses are not judged here; the paced GET turns them into registry errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/error.h"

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
  /// One GET of `url`: the answer, or why it could not be completed. A cancelled `token` abandons
  /// the request and gives a failure at once.
  virtual core::async::awaitable<core::Result<TransportReply>> get(std::string url,
                                                                   core::async::CancellationToken token) = 0;
};

}  // namespace zephrin::registry
