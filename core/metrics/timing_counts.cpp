#include "core/metrics/timing_counts.h"

#include <algorithm>

namespace zephrin::core {

namespace {

/// The value of rank ceil(percent·n/100), kept within 1..n, counting each value as often as it
/// was recorded.
template <class Counts>
double nearest_rank(const Counts& counts, std::uint64_t total, std::uint64_t percent) {
  const std::uint64_t rank = std::clamp<std::uint64_t>((percent * total + 99) / 100, 1, total);
  std::uint64_t below = 0;
  for (const auto& [value, count] : counts) {
    below += count;
    if (below >= rank) return value;
  }
  return counts.rbegin()->first;
}

}  // namespace

void TimingCounts::add(const std::string& event, double ms) {
  EventCounts& counts = events_[event];
  ++counts.values[ms];
  ++counts.total;
}

void TimingCounts::merge(TimingCounts other) {
  for (auto& [event, from] : other.events_) {
    EventCounts& into = events_[event];
    if (into.values.empty()) {
      into = std::move(from);
      continue;
    }
    for (const auto& [value, count] : from.values) into.values[value] += count;
    into.total += from.total;
  }
}

std::vector<MetricStats> TimingCounts::rows() const {
  std::vector<MetricStats> rows;
  rows.reserve(events_.size());
  for (const auto& [event, counts] : events_) {
    rows.push_back(MetricStats{event, counts.total, nearest_rank(counts.values, counts.total, 50),
                               nearest_rank(counts.values, counts.total, 95), counts.values.rbegin()->first});
  }
  return rows;
}

std::size_t TimingCounts::distinct_values() const {
  std::size_t n = 0;
  for (const auto& [event, counts] : events_) n += counts.values.size();
  return n;
}

}  // namespace zephrin::core
