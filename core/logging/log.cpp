/*
 * Keeps the process-wide sink in one atomic shared pointer and routes events to it. Each check or
 * emit loads its own reference, so the sink outlives the call that uses it.
 */
#include "core/logging/log.h"

#include <atomic>

namespace zephrin::core::log {
namespace {

// Set once by init_logging; read lock-free by every emitting thread.
std::atomic<std::shared_ptr<Sink>>& sink_slot() {
  static std::atomic<std::shared_ptr<Sink>> slot;
  return slot;
}

}  // namespace

bool install_sink(std::shared_ptr<Sink> sink) {
  // Null is the expected old value, so of several racing installs exactly one succeeds.
  std::shared_ptr<Sink> expected;
  return sink_slot().compare_exchange_strong(expected, std::move(sink));
}

bool enabled(Level level, std::string_view target) {
  auto sink = sink_slot().load(std::memory_order_acquire);
  return sink && sink->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  auto sink = sink_slot().load(std::memory_order_acquire);
  if (sink && sink->enabled(level, target)) sink->write(level, target, message, fields);
}

}  // namespace zephrin::core::log
