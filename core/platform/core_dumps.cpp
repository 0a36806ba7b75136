#include "core/platform/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>

namespace orvane::platform {

namespace {

// The limits the user started the program with, read once before any is changed: the core-dump
// limit this process lowers, and the open-files limit the web engine raises for itself once it
// starts.
rlimit userCoreLimit{};
rlimit userFileLimit{};
bool coreKept = false;
bool filesKept = false;

}  // namespace

void forbidCoreDumps() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  if (!filesKept) filesKept = ::getrlimit(RLIMIT_NOFILE, &userFileLimit) == 0;
  rlimit limit{};
  if (::getrlimit(RLIMIT_CORE, &limit) != 0) return;
  if (!coreKept) {
    userCoreLimit = limit;
    coreKept = true;
  }
  limit.rlim_cur = 0;
  ::setrlimit(RLIMIT_CORE, &limit);
}

void restoreUserLimits() {
  if (coreKept) ::setrlimit(RLIMIT_CORE, &userCoreLimit);
  rlimit files{};
  if (!filesKept || ::getrlimit(RLIMIT_NOFILE, &files) != 0) return;
  // Only the soft limit comes back, within whatever hard limit holds now.
  files.rlim_cur = std::min(userFileLimit.rlim_cur, files.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace orvane::platform
