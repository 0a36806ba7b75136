#include "core/platform/local_zone.h"

#include <cstdlib>
#include <ctime>

namespace orvane::platform {

void pinLocalTimeZone() {
  // The leading colon names a file; an empty TZ is the user's own choice (UTC) and stays.
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
  ::tzset();
}

}  // namespace orvane::platform
