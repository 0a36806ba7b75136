#include "core/platform/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace orvane::platform {

void forbidCoreDumps() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace orvane::platform
