#include "core/platform/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace orvane::platform {

namespace {

// The limit the user started the program with; read once, before it is lowered.
rlimit userLimit{};
bool lowered = false;

}  // namespace

void forbidCoreDumps() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  rlimit limit{};
  if (::getrlimit(RLIMIT_CORE, &limit) != 0) return;
  if (!lowered) {
    userLimit = limit;
    lowered = true;
  }
  limit.rlim_cur = 0;
  ::setrlimit(RLIMIT_CORE, &limit);
}

void restoreCoreDumpLimit() {
  if (lowered) ::setrlimit(RLIMIT_CORE, &userLimit);
}

}  // namespace orvane::platform
