#pragma once

// The desktop's sound settings, where Linux connects, chooses and unmutes a microphone. There is
// no common address for them, so the settings programs of the usual desktops are looked for on
// the search path, in order, and the first one found is started on its own (no shell).

#include <optional>

#include <QString>
#include <QStringList>

namespace orvane::app::SoundSettings {

struct Command {
  QString program;  // the full path found on the search path
  QStringList arguments;
  bool operator==(const Command&) const = default;
};

// The first sound-settings program on the search path (a PATH value; the process's own when
// absent): GNOME's, KDE's (System Settings, then kcmshell6 and kcmshell5), then pavucontrol.
std::optional<Command> find(const std::optional<QString>& searchPath = std::nullopt);

// Starts the program found, detached; false when there is none or it could not be started.
bool open(const std::optional<QString>& searchPath = std::nullopt);

// What to say where no settings program can be opened.
QString manualHint();

}  // namespace orvane::app::SoundSettings
