#include "core/platform/local_zone.h"

#include <ctime>

#include "core/platform/user_environment.h"

namespace orvane::platform {

void pinLocalTimeZone() {
  // The leading colon names a file; an empty TZ is the user's own choice (UTC) and stays.
  // The program's own: the user's programs get the environment without it.
  setOwnVariable("TZ", ":/etc/localtime", true);
  ::tzset();
}

}  // namespace orvane::platform
