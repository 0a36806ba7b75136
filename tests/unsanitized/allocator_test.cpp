// The program's allocator setting, in a program built without the sanitizers (whose allocator keeps
// freed blocks aside on purpose, so that what the setting does cannot be seen under them): a
// streamed answer's frames reuse the memory the process holds for their layout blocks, and do not
// map and fault in fresh pages for each.

#include <gtest/gtest.h>

#include "model/memory_release.h"
#include "tests/support/layout_memory.h"

namespace {

using namespace orvane;

TEST(AllocatorSetting, aFramesLayoutMemoryIsReused) {
  app::Memory::tuneAllocator();
  const long fresh = fixtures::pagesFaultedInByFrames(20);
  EXPECT_LT(fresh, static_cast<long>(fixtures::layoutBlock / fixtures::pageSize))
      << fresh << " pages faulted in";
}

}  // namespace
