// The timings of each event held as a count per distinct value: the summary's nearest-rank figures
// come out exactly as from the sorted list of every timing, while memory grows with the distinct
// values alone. The engine writes one decimal, so a file of any length has few of them.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zephrin::core {

/// One row of the summary. Every figure is one of the recorded timings (nearest rank, no averaging).
struct MetricStats {
  std::string event;
  std::uint64_t count = 0;
  double p50_ms = 0;
  double p95_ms = 0;
  double max_ms = 0;

  bool operator==(const MetricStats&) const = default;
};

class TimingCounts {
 public:
  /// One timing of `event`; `ms` is finite.
  void add(const std::string& event, double ms);

  /// Takes in every timing of `other`.
  void merge(TimingCounts other);

  /// The rows in ascending byte order of the event names.
  std::vector<MetricStats> rows() const;

  /// How many distinct (event, value) pairs are held: what the memory grows with.
  std::size_t distinct_values() const;

 private:
  /// Total order of the values as the list of them was sorted: -0.0 before 0.0.
  struct ValueOrder {
    bool operator()(double a, double b) const { return std::strong_order(a, b) < 0; }
  };
  using Counts = std::map<double, std::uint64_t, ValueOrder>;
  struct EventCounts {
    Counts values;
    std::uint64_t total = 0;
  };

  std::map<std::string, EventCounts> events_;
};

}  // namespace zephrin::core
