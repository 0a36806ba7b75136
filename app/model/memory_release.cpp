#include "model/memory_release.h"

#include <malloc.h>

#include <mutex>

namespace orvane::app::Memory {

void tuneAllocator() {
  static std::once_flag tuned;
  std::call_once(tuned, [] {
    // A fixed threshold: glibc otherwise raises it to the size of each large block freed, after
    // which lists of megabytes stay in the arenas when freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_ARENA_MAX, 2);
  });
}

void releaseFreed() {
  malloc_trim(0);
}

}  // namespace orvane::app::Memory
