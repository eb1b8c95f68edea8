// The events a run reports while it goes (stage changes, cargo's output lines, the program's own
// output) and the sink they go to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/output/capture.h"
#include "core/output/dump_record.h"

namespace zephrin::core {

/// One piece of the program's standard output as the stdout pump delivers it.
struct StdoutItem {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  /// A dump record: a JSON object, keys in the order the script wrote them.
  struct Record {
    DumpRecord record;
    bool operator==(const Record&) const = default;
  };

  std::variant<Text, Record> value;
  bool operator==(const StdoutItem&) const = default;
};

/// How far a run has got.
struct RunStage {
  /// The warm-up build is about to build the crate set's dependencies.
  struct PreparingCrates {
    std::vector<std::string> dependency_names;
    bool operator==(const PreparingCrates&) const = default;
  };
  /// The script's own build is starting.
  struct Building {
    bool operator==(const Building&) const = default;
  };
  /// The program has started; sent before any of its output.
  struct Started {
    std::uint32_t pid = 0;
    bool operator==(const Started&) const = default;
  };

  /// The run has ended and its job is no longer registered; the last stage of a run.
  struct Finished {
    bool operator==(const Finished&) const = default;
  };

  std::variant<PreparingCrates, Building, Started, Finished> value;
  bool operator==(const RunStage&) const = default;
};

/// One event of a running run.
struct RunEvent {
  struct Stage {
    RunStage stage;
    bool operator==(const Stage&) const = default;
  };
  /// One line of cargo's standard error while a build runs, progress lines included.
  struct BuildLine {
    std::string line;
    bool operator==(const BuildLine&) const = default;
  };
  /// Console text or a dump record of the program, in stream order.
  struct Stdout {
    StdoutItem item;
    bool operator==(const Stdout&) const = default;
  };
  /// A flushed piece of the program's standard error.
  struct Stderr {
    std::string text;
    bool operator==(const Stderr&) const = default;
  };

  std::variant<Stage, BuildLine, Stdout, Stderr> value;
  bool operator==(const RunEvent&) const = default;
};

/// Where a run's events go; null means nobody listens. Shared, because the output pumps hold it and
/// may outlive the run. The callable is invoked from the pipeline's task and from both pump threads
/// at once, so it must be safe to call concurrently; it must not throw. Events of one stream arrive
/// in stream order; there is no order between streams.
using RunEventSink = std::shared_ptr<const std::function<void(RunEvent)>>;

/// Whether anybody listens on `sink`.
inline bool has_listener(const RunEventSink& sink) { return sink && *sink; }

/// A sink whose consumer can fall behind the program (a console nobody reads, a paused terminal). It
/// takes every event at once and never waits; `has_room` says whether it wants more of a stream
/// now. While it says no, the output pumps stop reading that stream, so the program waits at its
/// own write and no worker thread waits on the consumer. Made into a sink as any callable is.
struct PacedRunEventSink {
  std::function<void(RunEvent)> deliver;
  std::function<bool(OutputStream)> has_room;
  void operator()(RunEvent event) const { deliver(std::move(event)); }
};

/// Whether `sink` takes more of `stream` now: always, unless it is a `PacedRunEventSink` that says no.
inline bool sink_has_room(const RunEventSink& sink, OutputStream stream) {
  const auto* paced = sink ? sink->target<PacedRunEventSink>() : nullptr;
  return paced == nullptr || !paced->has_room || paced->has_room(stream);
}

/// Moves `event` into the sink, if there is one.
inline void send_event(const RunEventSink& sink, RunEvent event) {
  if (has_listener(sink)) (*sink)(std::move(event));
}

}  // namespace zephrin::core
