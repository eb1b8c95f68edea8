#include "registry/http_transport.h"

#include <atomic>

#include "core/async/event.h"
#include "core/async/runtime.h"
#include "registry/retry_after.h"

namespace zephrin::registry {

std::string RegistryHttpTransport::describe() const {
  return "RegistryHttpTransport { http: " + http_->describe() + " }";
}

core::async::awaitable<core::Result<TransportReply>> RegistryHttpTransport::get(std::string url,
                                                                                core::async::CancellationToken token) {
  using Outcome = core::Result<HttpReply>;
  if (token.is_cancelled()) co_return core::fail("request cancelled");
  // The job owns everything it touches: a cancelled caller leaves at once and the job, told to
  // abort, winds the transfer down on its own.
  core::async::OneShot<Outcome> outcome;
  auto abort = std::make_shared<std::atomic<bool>>(false);
  core::async::spawn_blocking(
      [http = http_, url = std::move(url), outcome, abort] { outcome.send(http->get(url, *abort)); });
  auto done = co_await outcome.receive(token);
  if (!done) {
    abort->store(true);
    co_return core::fail("request cancelled");
  }
  if (!*done) co_return std::unexpected(std::move(done->error()));
  HttpReply& reply = **done;
  TransportReply out;
  out.status = reply.status;
  out.body = std::move(reply.body);
  if (reply.retry_after) out.retry_after_seconds = parse_retry_after(*reply.retry_after);
  co_return out;
}

}  // namespace zephrin::registry
