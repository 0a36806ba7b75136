#include "shell/desktop_appearance.h"

#include <cstdio>
#include <limits>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

namespace orvane::app {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
// A portal that is there answers at once; one that has to be started must not hold up the window.
constexpr int readTimeoutMs = 500;

// Read answers a variant inside a variant; the signal's value is one level less deep.
QVariant unwrapped(QVariant value) {
  while (value.metaType() == QMetaType::fromType<QDBusVariant>())
    value = value.value<QDBusVariant>().variant();
  return value;
}

std::optional<Appearance> fromValue(const QVariant& value) {
  bool ok = false;
  const uint scheme = unwrapped(value).toUInt(&ok);
  return ok ? PortalAppearance::fromColorScheme(scheme) : std::nullopt;
}

}  // namespace

PortalAppearance::PortalAppearance(QObject* parent) : AppearanceSource(parent) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // The slot's argument types are matched by name: without QDBusVariant registered, the connect
  // fails and a switch of the desktop's appearance would go unseen.
  qRegisterMetaType<QDBusVariant>();
  if (!bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"),
                   QStringLiteral("ssv"), this, SLOT(settingChanged(QString, QString, QDBusVariant)))) {
    const QString reason =
        bus.lastError().isValid() ? bus.lastError().message() : QStringLiteral("no details");
    std::fprintf(stderr,
                 "Orvane: could not listen for the desktop's appearance changes (%s); the appearance "
                 "follows the desktop only at start.\n",
                 qPrintable(reason));
  }
}

std::optional<Appearance> PortalAppearance::fromColorScheme(unsigned value) {
  if (value == 1) return Appearance::dark;
  if (value == 2) return Appearance::light;
  return std::nullopt;
}

std::optional<Appearance> PortalAppearance::read() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage call =
      QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
  call << appearanceGroup << colorSchemeKey;
  const QDBusMessage reply = bus.call(call, QDBus::Block, readTimeoutMs);
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
    return fromValue(reply.arguments().constFirst());
  // A portal that is started on demand, on a busy machine, may answer long after the window has
  // to be drawn: asked again without a time limit, its answer is taken when it comes.
  const QString error = reply.errorName();
  if (error == QDBusError::errorString(QDBusError::NoReply) ||
      error == QDBusError::errorString(QDBusError::Timeout) ||
      error == QDBusError::errorString(QDBusError::TimedOut))
    readLate(call);
  return std::nullopt;
}

void PortalAppearance::readLate(const QDBusMessage& call) {
  const quint64 asked = announcements_;
  auto* watcher = new QDBusPendingCallWatcher(
      QDBusConnection::sessionBus().asyncCall(call, std::numeric_limits<int>::max()), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, asked] {
    watcher->deleteLater();
    const QDBusMessage reply = watcher->reply();
    // A change the desktop announced since is newer than this answer.
    if (asked != announcements_ || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
      return;
    emit changed(fromValue(reply.arguments().constFirst()));
  });
}

void PortalAppearance::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  if (group != appearanceGroup || key != colorSchemeKey) return;
  ++announcements_;
  emit changed(fromValue(value.variant()));
}

DesktopAppearance::DesktopAppearance(std::unique_ptr<AppearanceSource> source,
                                     std::optional<Appearance> launchOption, QObject* parent)
    : QObject(parent), source_(std::move(source)) {
  if (launchOption) {
    Palettes::apply(*launchOption);
    return;
  }
  follow(source_->read());
  connect(source_.get(), &AppearanceSource::changed, this, &DesktopAppearance::follow);
}

std::optional<Appearance> DesktopAppearance::fromLaunchOption(const std::optional<QString>& value) {
  if (!value) return std::nullopt;
  return *value == QLatin1String("light") ? Appearance::light : Appearance::dark;
}

void DesktopAppearance::follow(std::optional<Appearance> appearance) {
  const Appearance wanted = appearance.value_or(Appearance::light);
  // The first call always applies: the style is set up there.
  if (applied_ && wanted == Palettes::current()) return;
  applied_ = true;
  Palettes::apply(wanted);
}

}  // namespace orvane::app
