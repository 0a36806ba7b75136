#pragma once

#include <cstddef>

namespace orvane {

// Mixes one more value's hash into a running hash (for std::hash of records with several fields).
constexpr std::size_t hashCombine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace orvane
