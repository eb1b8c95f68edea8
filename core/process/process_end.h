// How a started process ended: as the child runner tells it, and as a script's run reports it.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace zephrin::core {

/// How the process ended. Its exit code, where it has one, is its outcome's.
struct ProcessEnd {
  /// It ended by itself, or was ended by a signal from outside the runner.
  struct Exited {
    bool operator==(const Exited&) const = default;
  };
  struct Cancelled {
    bool operator==(const Cancelled&) const = default;
  };
  struct TimedOut {
    bool operator==(const TimedOut&) const = default;
  };
  /// Starting the process or waiting for it failed.
  struct Error {
    std::string text;
    /// The process ran: `text` tells what went wrong after its start, and is no start error.
    bool ran = false;
    bool operator==(const Error&) const = default;
  };

  std::variant<Exited, Cancelled, TimedOut, Error> value;
  bool operator==(const ProcessEnd&) const = default;
};

/// What a run of `program` says when its job's holder was killed while it ran: it did run, and was
/// ended with its job.
inline std::string holder_lost_text(std::string_view program) {
  return std::string(program) + "'s job holder was killed while it ran";
}

}  // namespace zephrin::core
