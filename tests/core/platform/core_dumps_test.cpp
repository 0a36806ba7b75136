#include "core/platform/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

// In a child process, so that the test program itself stays debuggable: afterwards the process
// is no longer dumpable and may write no core.
TEST(CoreDumps, AfterTheCallTheProcessWritesNoCore) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    forbidCoreDumps();
    rlimit core{};
    const bool quiet = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 && ::getrlimit(RLIMIT_CORE, &core) == 0 &&
                       core.rlim_cur == 0 && core.rlim_max == 0;
    ::_exit(quiet ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orvane::platform
