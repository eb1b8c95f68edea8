// The registry transport over the process's HTTP client; requests run on the blocking pool.
#pragma once

#include <memory>

#include "registry/http_client.h"
#include "registry/registry_transport.h"

namespace zephrin::registry {

class RegistryHttpTransport final : public RegistryTransport {
 public:
  explicit RegistryHttpTransport(std::shared_ptr<HttpClient> http) : http_(std::move(http)) {}
  std::string describe() const override;
  core::async::awaitable<core::Result<TransportReply>> get(std::string url,
                                                           core::async::CancellationToken token) override;

 private:
  std::shared_ptr<HttpClient> http_;
};

}  // namespace zephrin::registry
