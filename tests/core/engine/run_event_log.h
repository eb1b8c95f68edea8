// What the engine tests share: a log of the run events a sink saw, and the keys of a metrics line.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/output/run_events.h"

namespace zephrin::test {

/// Every event a run sent, safe to call from the pump threads; `hook` sees each one first (and may
/// cancel the run).
struct EventLog {
  std::mutex mutex;
  std::vector<core::RunEvent> events;
  std::function<void(const core::RunEvent&)> hook;

  std::vector<core::RunEvent> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// The log is shared with the sink: a pump may outlive the run that started it.
inline core::RunEventSink sink_into(const std::shared_ptr<EventLog>& log) {
  return std::make_shared<const std::function<void(core::RunEvent)>>([log](core::RunEvent event) {
    if (log->hook) log->hook(event);
    std::lock_guard lock(log->mutex);
    log->events.push_back(std::move(event));
  });
}

/// The keys of a JSON object in their order.
inline std::vector<std::string> keys_of(const core::json::Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

}  // namespace zephrin::test
