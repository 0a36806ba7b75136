/*
 * Looks up a fixed list of settings programs in the search path's absolute folders; open() repeats
 * that lookup on each call and starts the result from the home folder.
 */
#include "shell/sound_settings.h"

#include <QDir>
#include <QStandardPaths>

#include "kit/desktop_open.h"

namespace orvane::app::SoundSettings {

std::optional<Command> find(const std::optional<QString>& searchPath) {
  struct Candidate {
    const char* program;
    QStringList arguments;
  };
  static const Candidate candidates[] = {
      {"gnome-control-center", {QStringLiteral("sound")}},
      {"systemsettings", {QStringLiteral("kcm_pulseaudio")}},
      {"kcmshell6", {QStringLiteral("kcm_pulseaudio")}},
      {"kcmshell5", {QStringLiteral("kcm_pulseaudio")}},
      {"pavucontrol", {}},
  };
  // A given but empty path stays empty and finds nothing; only an absent one falls back to PATH.
  const QString path = searchPath.value_or(qEnvironmentVariable("PATH"));
  // An empty entry, "." or any other relative one would mean the working folder, which is no place
  // to look for programs: only absolute folders count.
  QStringList folders;
  for (const QString& folder : path.split(QDir::listSeparator(), Qt::SkipEmptyParts))
    if (QDir::isAbsolutePath(folder)) folders.append(folder);
  // Given no folders, findExecutable() would search the process's own PATH, bringing back entries
  // dropped above.
  if (folders.isEmpty()) return std::nullopt;
  // List order wins over folder order: an earlier candidate in the last folder beats a later one
  // in the first.
  for (const Candidate& candidate : candidates) {
    const QString found = QStandardPaths::findExecutable(QString::fromLatin1(candidate.program), folders);
    if (!found.isEmpty()) return Command{found, candidate.arguments};
  }
  return std::nullopt;
}

bool open(const std::optional<QString>& searchPath) {
  const auto command = find(searchPath);
  return command && DesktopOpen::startProgram(command->program, command->arguments, QDir::homePath());
}

QString manualHint() {
  return QStringLiteral(
      "Connect a microphone, then choose it as the input and unmute it in your desktop's sound "
      "settings.");
}

}  // namespace orvane::app::SoundSettings
