#pragma once

class QSettings;

namespace orvane::app {

// Makes the file that keeps `settings` the user's alone (0600, in a folder made 0700 when it is
// missing) before anything is written to it: the interface choices sit in the settings folder
// beside the secrets' fallback, and QSettings' atomic rewrites keep the file's permissions.
// Failures are left to QSettings, which reports them when it writes.
void makeSettingsFilePrivate(const QSettings& settings);

}  // namespace orvane::app
