#include "core/platform/large_pages.h"

#include <cstdint>

#include <sys/mman.h>

namespace orvane::platform::LargePages {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t rounded(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void* map(std::size_t bytes) {
  const std::size_t size = rounded(bytes);
  // One huge page more than asked, so that the block can start on a huge page's boundary: only
  // whole aligned huge pages can back it. The slack on either side is given back at once.
  void* mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(mapped, aligned - start);
  if (const std::uintptr_t end = start + size + kHugePage; end > aligned + size)
    munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  void* memory = reinterpret_cast<void*>(aligned);
  // Advice only: where huge pages are off, the block is filled a small page at a time.
  madvise(memory, size, MADV_HUGEPAGE);
  return memory;
}

void unmap(void* memory, std::size_t bytes) {
  if (memory) munmap(memory, rounded(bytes));
}

}  // namespace orvane::platform::LargePages
