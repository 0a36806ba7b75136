#pragma once

// Wall-clock helpers the benchmarks share: durations in milliseconds, the time one call takes, and
// the median and percentiles of runs.

#include <algorithm>
#include <chrono>
#include <vector>

namespace orvane::bench {

using Clock = std::chrono::steady_clock;

inline double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The time `work` takes, in milliseconds.
template <class F>
double millisecondsOf(F&& work) {
  const auto start = Clock::now();
  work();
  return milliseconds(Clock::now() - start);
}

// The run at share `p` (0 to 1) of the sorted runs, by nearest rank; 0 without runs.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

inline double medianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace orvane::bench
