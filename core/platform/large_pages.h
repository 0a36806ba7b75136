#pragma once

// Memory for large arrays that are filled once and read through: a measurement's hundreds of
// thousands of readings and what is worked out from them. Blocks of a few MiB are mapped on their
// own and offered to the kernel for huge pages, so filling them takes one page fault per 2 MiB
// instead of one per 4 KiB (faults are the dearest part of filling fresh memory, and far dearer
// under virtualization). Smaller requests go to the usual heap.

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace orvane::platform {

namespace LargePages {
// Requests of at least this many bytes are mapped on their own.
inline constexpr std::size_t threshold = std::size_t(2) << 20;
// `bytes` mapped (rounded up to whole huge pages), or nullptr when the system refuses.
void* map(std::size_t bytes);
void unmap(void* memory, std::size_t bytes);
}  // namespace LargePages

template <class T>
struct LargePageAllocator {
  using value_type = T;
  LargePageAllocator() = default;
  template <class U>
  LargePageAllocator(const LargePageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    if (bytes >= LargePages::threshold) {
      if (void* memory = LargePages::map(bytes)) return static_cast<T*>(memory);
      throw std::bad_alloc();
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= LargePages::threshold)
      LargePages::unmap(p, bytes);
    else
      std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const LargePageAllocator<U>&) const {
    return true;
  }
};

// A vector whose storage, once large, is mapped as above.
template <class T>
using LargeVector = std::vector<T, LargePageAllocator<T>>;

}  // namespace orvane::platform
