#include "core/platform/local_zone.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/child_run.h"

namespace orvane::platform {
namespace {

struct ZoneCase {
  const char* name;
  std::optional<std::string> before;  // TZ before the call; nothing for unset
  const char* after;
};

// In a child process, since the call changes the environment of the process it runs in.
int tzAfterPinning(const ZoneCase& c) {
  return fixtures::exitStatusInChild([&c] {
    c.before ? ::setenv("TZ", c.before->c_str(), 1) : ::unsetenv("TZ");
    pinLocalTimeZone();
    const char* tz = std::getenv("TZ");
    return tz != nullptr && std::strcmp(tz, c.after) == 0 ? 0 : 1;
  });
}

TEST(LocalZone, PinsTheSystemZoneOnlyWhenNoneIsSet) {
  const ZoneCase cases[] = {
      {"unset", std::nullopt, ":/etc/localtime"},
      {"a named zone stays", std::string("Europe/Bratislava"), "Europe/Bratislava"},
      {"a file stays", std::string(":/usr/share/zoneinfo/Asia/Tokyo"), ":/usr/share/zoneinfo/Asia/Tokyo"},
      {"empty (UTC) stays", std::string(), ""},
  };
  for (const ZoneCase& c : cases) EXPECT_EQ(tzAfterPinning(c), 0) << c.name;
}

// The local day of an instant is the same as before the call: the pinned file is the system's zone.
TEST(LocalZone, LocalTimeIsUnchanged) {
  const int status = fixtures::exitStatusInChild([] {
    ::unsetenv("TZ");
    ::tzset();
    const std::time_t instants[] = {0, 1'700'000'000, 1'711'846'800, 1'729'990'800};
    std::tm before[4]{};
    for (int i = 0; i < 4; ++i) ::localtime_r(&instants[i], &before[i]);
    pinLocalTimeZone();
    for (int i = 0; i < 4; ++i) {
      std::tm after{};
      ::localtime_r(&instants[i], &after);
      if (after.tm_hour != before[i].tm_hour || after.tm_mday != before[i].tm_mday ||
          after.tm_gmtoff != before[i].tm_gmtoff)
        return 1;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace orvane::platform
