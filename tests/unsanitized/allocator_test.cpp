// The program's allocator setting, in a program built without the sanitizers (whose allocator keeps
// freed blocks aside on purpose, so that what the setting does cannot be seen under them): a
// streamed answer's frames reuse the memory the process holds for their layout blocks, and do not
// map and fault in fresh pages for each.

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model/memory_release.h"
#include "tests/support/layout_memory.h"

namespace {

using namespace orvane;

// The arenas the allocator has made so far, as it reports them.
int arenaCount() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  malloc_info(0, out);
  std::fclose(out);
  int arenas = 0;
  for (std::string_view rest(text, size); rest.find("<heap nr=") != std::string_view::npos; ++arenas)
    rest.remove_prefix(rest.find("<heap nr=") + 1);
  std::free(text);
  return arenas;
}

// Many threads allocating before the program's own code runs (a window system's, D-Bus's) still
// share the few arenas: with an arena each, every worker would keep what it let go of. Declared
// first, so that no other test has asked for the setting in this process before.
TEST(AllocatorSetting, threadsStartedFirstShareAFewArenas) {
  // In a child process, so that the threads and their arenas stay out of the other tests.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr int threads = 16;
    std::latch allocated(threads);
    std::latch finish(1);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
      pool.emplace_back([&] {
        void* block = std::malloc(4096);
        allocated.count_down();
        finish.wait();
        std::free(block);
      });
    allocated.wait();
    const int arenas = arenaCount();
    finish.count_down();
    for (std::thread& thread : pool) thread.join();
    std::_Exit(arenas);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_LE(WEXITSTATUS(status), 2) << WEXITSTATUS(status) << " arenas";
}

TEST(AllocatorSetting, aFramesLayoutMemoryIsReused) {
  app::Memory::tuneAllocator();
  const long fresh = fixtures::pagesFaultedInByFrames(20);
  EXPECT_LT(fresh, static_cast<long>(fixtures::layoutBlock / fixtures::pageSize))
      << fresh << " pages faulted in";
}

}  // namespace
