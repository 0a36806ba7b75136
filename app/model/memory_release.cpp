#include "model/memory_release.h"

#include <malloc.h>

#include <mutex>

namespace orvane::app::Memory {

void tuneAllocator() {
  static std::once_flag tuned;
  std::call_once(tuned, [] {
    // The threshold for mapping a block on its own stays glibc's, which rises to the size of the
    // large blocks freed: a fixed low one mapped and unmapped the GUI thread's text layouts anew
    // on every frame of a streamed answer (fresh pages faulted in each time, and each unmapping
    // stalling the other threads), which doubled a frame's cost. What a reload lets go of stays
    // in the arenas until releaseFreed hands it back.
    mallopt(M_ARENA_MAX, 2);
  });
}

void releaseFreed() {
  malloc_trim(0);
}

namespace {

// Set before main: glibc fixes its number of arenas for good once more than eight threads have
// allocated, and the window system's and D-Bus's threads start before the model is made. Set
// later, every worker kept an arena of its own, each holding what a large load let go of in it.
[[maybe_unused]] const bool tunedAtStart = (tuneAllocator(), true);

}  // namespace

}  // namespace orvane::app::Memory
