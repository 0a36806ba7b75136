#pragma once

namespace orvane::platform {

// Names the system's zone file in TZ when TZ is not set. Without TZ, glibc looks at
// /etc/localtime on disk at every local-time conversion (mktime, localtime and Qt's local
// QDateTime), and per-reading day calculations over long series spent most of their time there.
// With it the zone is read once: a change of the system's zone shows at the next start. A TZ the
// user set is kept. Called at the start of main(), before any thread runs.
void pinLocalTimeZone();

}  // namespace orvane::platform
