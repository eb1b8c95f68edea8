// The counts per distinct value give the very figures of the sorted list of every timing: the same
// value of each rank, ties, a single value, odd and even counts, and -0.0 apart from 0.0.
#include "core/metrics/timing_counts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zephrin::core {
namespace {

using Timings = std::vector<std::pair<std::string, double>>;

/// The figures as a list of every timing gives them: sorted, then the value of each nearest rank.
std::vector<MetricStats> sorted_list_figures(const Timings& timings) {
  std::map<std::string, std::vector<double>> lists;
  for (const auto& [event, ms] : timings) lists[event].push_back(ms);
  std::vector<MetricStats> rows;
  for (auto& [event, list] : lists) {
    std::sort(list.begin(), list.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    const auto rank = [&](std::uint64_t percent) {
      const std::uint64_t n = list.size();
      return list[std::clamp<std::uint64_t>((percent * n + 99) / 100, 1, n) - 1];
    };
    rows.push_back(MetricStats{event, list.size(), rank(50), rank(95), list.back()});
  }
  return rows;
}

/// Equal down to the bits of each figure, so that -0.0 and 0.0 differ.
void expect_same(const std::vector<MetricStats>& got, const std::vector<MetricStats>& want, const std::string& name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].event, want[i].event) << name;
    EXPECT_EQ(got[i].count, want[i].count) << name << " " << want[i].event;
    for (auto figure : {&MetricStats::p50_ms, &MetricStats::p95_ms, &MetricStats::max_ms})
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].*figure), std::bit_cast<std::uint64_t>(want[i].*figure))
          << name << " " << want[i].event << ": " << got[i].*figure << " for " << want[i].*figure;
  }
}

Timings random_timings(std::size_t n, std::vector<std::string> events,
                       const std::function<double(std::mt19937_64&)>& draw, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Timings timings;
  for (std::size_t i = 0; i < n; ++i) timings.emplace_back(events[random() % events.size()], draw(random));
  return timings;
}

TEST(TimingCounts, GivesTheFiguresOfTheSortedListOfEveryTiming) {
  // One decimal as the engine writes it, over a small range so that values repeat.
  const auto one_decimal = [](std::mt19937_64& r) { return static_cast<double>(r() % 60) / 10.0; };
  // Any finite double a hand-edited line could hold, of either sign.
  const auto any_double = [](std::mt19937_64& r) {
    for (;;) {
      const double value = std::bit_cast<double>(r());
      if (std::isfinite(value)) return value;
    }
  };
  const auto signed_zeros = [](std::mt19937_64& r) { return r() % 2 ? 0.0 : -0.0; };
  struct Case {
    std::string name;
    Timings timings;
  };
  std::vector<Case> cases = {
      {"a single value", {{"run.total", 4.5}}},
      {"two values", {{"a", 3.0}, {"a", 1.0}}},
      {"three values", {{"a", 2.0}, {"a", 9.0}, {"a", 1.0}}},
      {"all one value", Timings(37, {"a", 0.1})},
      {"-0.0 below 0.0", {{"a", 0.0}, {"a", -0.0}, {"a", 0.0}}},
  };
  for (std::size_t n : {1, 2, 19, 20, 21, 99, 100, 101, 1000, 1001}) {
    cases.push_back({"one decimal, n=" + std::to_string(n), random_timings(n, {"check", "run.total"}, one_decimal, n)});
    cases.push_back({"any double, n=" + std::to_string(n), random_timings(n, {"a", "b", "c"}, any_double, n + 7)});
  }
  cases.push_back({"signed zeros", random_timings(101, {"a"}, signed_zeros, 3)});
  for (const auto& c : cases) {
    TimingCounts counts;
    for (const auto& [event, ms] : c.timings) counts.add(event, ms);
    expect_same(counts.rows(), sorted_list_figures(c.timings), c.name);

    // The same timings read from two files.
    TimingCounts first;
    TimingCounts second;
    for (std::size_t i = 0; i < c.timings.size(); ++i)
      (i % 3 == 0 ? first : second).add(c.timings[i].first, c.timings[i].second);
    first.merge(std::move(second));
    expect_same(first.rows(), sorted_list_figures(c.timings), c.name + ", merged");
  }
}

TEST(TimingCounts, HoldsEachDistinctValueOnce) {
  TimingCounts counts;
  for (std::uint64_t i = 0; i < 1'000'000; ++i) counts.add(i % 2 ? "run.total" : "check", static_cast<double>(i % 5));
  EXPECT_EQ(counts.distinct_values(), 10u);
  TimingCounts other;
  other.add("check", 1.0);
  other.add("check", 7.5);
  counts.merge(std::move(other));
  EXPECT_EQ(counts.distinct_values(), 11u);
  EXPECT_EQ(counts.rows()[0].count, 500'002u);
}

}  // namespace
}  // namespace zephrin::core
