#pragma once

// The appearance follows the desktop's colour-scheme preference: read from the freedesktop
// settings portal at start and whenever the desktop announces a change, light where no portal
// answers. An appearance given at launch wins and is never changed.

#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "kit/palette.h"

class QDBusMessage;
class QDBusVariant;

namespace orvane::app {

// Where the desktop's preference comes from; tests give a fake.
class AppearanceSource : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  // The preference now; nothing when the desktop gives none.
  virtual std::optional<Appearance> read() = 0;

 signals:
  // The desktop changed its preference (nothing: it no longer prefers one).
  void changed(std::optional<Appearance> appearance);
};

// The settings portal on the session bus: org.freedesktop.appearance color-scheme, 1 meaning dark
// and 2 light (0, no preference, gives nothing). A read the portal is slow to answer gives nothing
// at once, and the answer arrives later as a change.
class PortalAppearance final : public AppearanceSource {
  Q_OBJECT

 public:
  explicit PortalAppearance(QObject* parent = nullptr);
  std::optional<Appearance> read() override;
  // The appearance of a color-scheme value.
  static std::optional<Appearance> fromColorScheme(unsigned value);

 private slots:
  void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  // Asks again without a time limit and announces the answer as a change, unless the desktop
  // announced one in between.
  void readLate(const QDBusMessage& call);

  quint64 announcements_ = 0;
};

class DesktopAppearance final : public QObject {
  Q_OBJECT

 public:
  // Applies the appearance now: the launch option's when given, else the source's (light when it
  // has none), and afterwards every change the source announces unless the launch option fixed one.
  DesktopAppearance(std::unique_ptr<AppearanceSource> source, std::optional<Appearance> launchOption,
                    QObject* parent = nullptr);

  // The appearance a launch option "-appearance" value asks for.
  static std::optional<Appearance> fromLaunchOption(const std::optional<QString>& value);

 private:
  void follow(std::optional<Appearance> appearance);

  std::unique_ptr<AppearanceSource> source_;
  bool applied_ = false;
};

}  // namespace orvane::app
