#include "core/platform/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

// In a child process, so that the test program itself stays debuggable: afterwards the process
// is no longer dumpable and may write no core, while the user's own limits (here a core soft limit
// raised below the hard one, as a user with cores switched on has, and an open-files soft limit
// that the web engine later raises for the process) can still be handed to the programs it starts.
TEST(CoreDumps, AfterTheCallTheProcessWritesNoCoreButKeepsTheUsersLimits) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit user{};
    if (::getrlimit(RLIMIT_CORE, &user) != 0) ::_exit(2);
    // The sanitizers start a test program with no cores at all: a root test run may raise the hard
    // limit again, and a user's run keeps what it has.
    if (user.rlim_max == 0) {
      user.rlim_max = RLIM_INFINITY;
      if (::setrlimit(RLIMIT_CORE, &user) != 0) user.rlim_max = 0;
    }
    user.rlim_cur = user.rlim_max == RLIM_INFINITY ? 1 << 20 : user.rlim_max / 2;
    if (::setrlimit(RLIMIT_CORE, &user) != 0) ::_exit(2);
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_max < 8192) ::_exit(2);
    files.rlim_cur = 1000;
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(2);
    forbidCoreDumps();
    rlimit core{};
    const bool quiet = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 && ::getrlimit(RLIMIT_CORE, &core) == 0 &&
                       core.rlim_cur == 0 && core.rlim_max == user.rlim_max;
    // What the web engine does for the process once it starts.
    files.rlim_cur = 8192;
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(2);
    // A second call (a later start of the same code) keeps the first limits as the user's.
    forbidCoreDumps();
    restoreUserLimits();
    rlimit open{};
    const bool restored = ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == user.rlim_cur &&
                          core.rlim_max == user.rlim_max && ::getrlimit(RLIMIT_NOFILE, &open) == 0 &&
                          open.rlim_cur == 1000 && open.rlim_max == files.rlim_max;
    ::_exit(!quiet ? 1 : !restored ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: still dumpable or a core allowed, 2: no limit to set, 3: not restored";
}

}  // namespace
}  // namespace orvane::platform
