// Structured log events: a level, a target (module path), a message and named fields.
// Events go to the one process-wide sink that `init_logging` installs (core/logging/logging.h); before
// that, and when logging could not start, they are dropped. Nothing here writes to stdout/stderr.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/text/rust_escape.h"

namespace zephrin::core::log {

enum class Level : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

/// One named field, its value already in the form the line shows.
struct Field {
  std::string name;
  std::string value;
};

/// A field shown in its debug form (texts quoted; numbers and booleans as they print).
inline Field field(std::string_view name, std::string_view text) {
  return {std::string(name), core::debug_quote(text)};
}
inline Field field(std::string_view name, const char* text) { return field(name, std::string_view(text)); }
inline Field field(std::string_view name, const std::string& text) { return field(name, std::string_view(text)); }
inline Field field(std::string_view name, bool value) { return {std::string(name), value ? "true" : "false"}; }
template <class N>
  requires std::is_arithmetic_v<N>
inline Field field(std::string_view name, N value) {
  return {std::string(name), std::to_string(value)};
}
/// A field shown in its display form (no quotes).
inline Field display(std::string_view name, std::string_view text) { return {std::string(name), std::string(text)}; }

/// What `init_logging` installs: decides which events are written and writes them.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(Level level, std::string_view target, std::string_view message,
                     std::initializer_list<Field> fields) = 0;
};

/// Installs the process-wide sink; false (and nothing changes) when one is already installed.
bool install_sink(std::shared_ptr<Sink> sink);

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> f = {}) {
  emit(Level::Trace, target, message, f);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> f = {}) {
  emit(Level::Debug, target, message, f);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> f = {}) {
  emit(Level::Info, target, message, f);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> f = {}) {
  emit(Level::Warn, target, message, f);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> f = {}) {
  emit(Level::Error, target, message, f);
}

}  // namespace zephrin::core::log
