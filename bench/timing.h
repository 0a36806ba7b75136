#pragma once

// Wall-clock helpers the benchmarks share: durations in milliseconds and the median of runs.

#include <algorithm>
#include <chrono>
#include <vector>

namespace orvane::bench {

using Clock = std::chrono::steady_clock;

inline double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

inline double medianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace orvane::bench
