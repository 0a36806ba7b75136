#pragma once

// What a streamed answer's frame does to the allocator, over and over: it takes a block of
// hundreds of kilobytes (the glyphs of a long answer laid out), writes every page of it and lets it
// go. Counted is how many pages the frames fault in after the first few: none once the allocator
// serves such a block from memory the process holds.

#include <sys/resource.h>

#include <cstddef>
#include <cstdlib>

namespace orvane::fixtures {

inline constexpr std::size_t layoutBlock = 600 * 1024;
inline constexpr std::size_t pageSize = 4096;

// Pages faulted in by the calling thread over `frames` frames, after three that may take new memory.
inline long pagesFaultedInByFrames(int frames) {
  const auto frame = [] {
    auto* block = static_cast<volatile char*>(std::malloc(layoutBlock));
    for (std::size_t at = 0; at < layoutBlock; at += pageSize) block[at] = 1;
    std::free(const_cast<char*>(block));
  };
  const auto faults = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
  };
  for (int i = 0; i < 3; ++i) frame();
  const long before = faults();
  for (int i = 0; i < frames; ++i) frame();
  return faults() - before;
}

}  // namespace orvane::fixtures
