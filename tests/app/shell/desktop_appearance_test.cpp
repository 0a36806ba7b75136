// The appearance follows the desktop: a fake settings portal gives the preference at start and
// announces changes; a launch option wins over it; without a preference the app is light. A
// switch while the window is up redraws it in the other palette. Through the session bus, a
// stand-in for the desktop's settings portal shows that the real portal client reads the
// preference, follows its changes and ignores the other settings the portal announces.

#include <atomic>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QImage>
#include <QSet>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include "kit/palette.h"
#include "model/app_model.h"
#include "shell/automation.h"
#include "shell/desktop_appearance.h"
#include "shell/main_window.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/settle.h"

using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::settleScreens;
using orvane::app::testing::snapshotDir;

Q_DECLARE_METATYPE(std::optional<orvane::app::Appearance>)

namespace {

class FakePortal final : public AppearanceSource {
 public:
  explicit FakePortal(std::optional<Appearance> value) : value_(value) {}
  std::optional<Appearance> read() override {
    ++reads;
    return value_;
  }
  void set(std::optional<Appearance> value) {
    value_ = value;
    emit changed(value);
  }
  int reads = 0;

 private:
  std::optional<Appearance> value_;
};

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");

// The portal's settings object as the desktop serves it: Read answers a variant inside a variant,
// and a setting it does not hold is an error.
class PortalSettings final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  std::atomic<uint> colorScheme{0};

 public slots:
  QDBusVariant Read(const QString& group, const QString& key) {
    if (group != appearanceGroup || key != QLatin1String("color-scheme")) {
      sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                     QStringLiteral("Requested setting not found"));
      return {};
    }
    return QDBusVariant(QVariant::fromValue(QDBusVariant(uint(colorScheme))));
  }
};

// The stand-in portal on the session bus, on a connection and a thread of its own so that the
// application's blocking Read from the main thread finds it answering.
class StandInPortal {
 public:
  explicit StandInPortal(uint colorScheme)
      : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)) {
    settings_->colorScheme = colorScheme;
    settings_->moveToThread(&thread_);
    thread_.start();
    registered_ = bus_.isConnected() &&
                  bus_.registerObject(portalPath, settings_, QDBusConnection::ExportAllSlots) &&
                  bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
  }
  ~StandInPortal() {
    bus_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    bus_.unregisterObject(portalPath);
    QDBusConnection::disconnectFromBus(connectionName);
    thread_.quit();
    thread_.wait();
    delete settings_;
  }
  bool registered() const { return registered_; }

  void setColorScheme(uint value) {
    settings_->colorScheme = value;
    announce(appearanceGroup, QStringLiteral("color-scheme"), value);
  }
  // SettingChanged as the portal sends it: the value in a single variant.
  void announce(const QString& group, const QString& key, const QVariant& value) {
    QDBusMessage signal =
        QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
    signal << group << key << QVariant::fromValue(QDBusVariant(value));
    QVERIFY(bus_.send(signal));
  }

 private:
  static constexpr const char* connectionName = "stand-in-portal";
  QDBusConnection bus_;
  QThread thread_;
  PortalSettings* settings_ = new PortalSettings;
  bool registered_ = false;
};

// The accent colour as the portal gives it: three components in a structure.
QVariant accentColor() {
  QDBusArgument colour;
  colour.beginStructure();
  colour << 0.21 << 0.52 << 0.89;
  colour.endStructure();
  return QVariant::fromValue(colour);
}

// The main window over a small library, shown at 1100 × 700.
struct ShownWindow {
  AppFixture world{6};
  std::unique_ptr<AppModel> model = world.model();
  std::unique_ptr<MainWindow> window;
  bool show() {
    if (!AppFixture::settle(*model)) return false;
    window = std::make_unique<MainWindow>(*model);
    window->resize(1100, 700);
    window->show();
    return QTest::qWaitForWindowExposed(window.get());
  }
};

std::optional<Appearance> none() {
  return std::nullopt;
}

// The share of a picture's pixels painted in the light palette's surfaces, which a dark window
// never shows.
double lightSurfaces(const QImage& picture) {
  const QPalette light = Palettes::make(Appearance::light);
  const QSet<QRgb> surfaces = {light.color(QPalette::Window).rgb(), light.color(QPalette::Base).rgb(),
                               light.color(QPalette::AlternateBase).rgb(),
                               light.color(QPalette::Button).rgb(), QColor(0xe9, 0xe9, 0xed).rgb()};
  const QImage image = picture.convertToFormat(QImage::Format_RGB32);
  qint64 count = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) count += surfaces.contains(line[x] | 0xff000000u);
  }
  return double(count) / (double(image.width()) * image.height());
}

}  // namespace

class DesktopAppearanceTest : public QObject {
  Q_OBJECT

 private slots:
  void colorScheme_data() {
    QTest::addColumn<uint>("value");
    QTest::addColumn<std::optional<Appearance>>("appearance");
    QTest::newRow("no preference") << 0u << none();
    QTest::newRow("prefer dark") << 1u << std::optional(Appearance::dark);
    QTest::newRow("prefer light") << 2u << std::optional(Appearance::light);
    QTest::newRow("unknown") << 7u << none();
  }
  void colorScheme() {
    QFETCH(uint, value);
    QFETCH(std::optional<Appearance>, appearance);
    QCOMPARE(PortalAppearance::fromColorScheme(value), appearance);
  }

  void launchOption_data() {
    QTest::addColumn<std::optional<QString>>("value");
    QTest::addColumn<std::optional<Appearance>>("appearance");
    QTest::newRow("absent") << std::optional<QString>() << none();
    QTest::newRow("light") << std::optional<QString>("light") << std::optional(Appearance::light);
    QTest::newRow("dark") << std::optional<QString>("dark") << std::optional(Appearance::dark);
  }
  void launchOption() {
    QFETCH(std::optional<QString>, value);
    QFETCH(std::optional<Appearance>, appearance);
    QCOMPARE(DesktopAppearance::fromLaunchOption(value), appearance);
  }

  // At start and on every change: the portal's preference, light without one; a launch option
  // fixes the appearance whatever the portal says, then or later.
  void follows_data() {
    QTest::addColumn<std::optional<Appearance>>("portal");
    QTest::addColumn<std::optional<Appearance>>("option");
    QTest::addColumn<std::optional<Appearance>>("change");
    QTest::addColumn<Appearance>("atStart");
    QTest::addColumn<Appearance>("afterChange");
    const auto dark = std::optional(Appearance::dark);
    const auto light = std::optional(Appearance::light);
    QTest::newRow("no portal") << none() << none() << none() << Appearance::light << Appearance::light;
    QTest::newRow("dark desktop") << dark << none() << light << Appearance::dark << Appearance::light;
    QTest::newRow("light desktop turns dark")
        << light << none() << dark << Appearance::light << Appearance::dark;
    QTest::newRow("preference dropped") << dark << none() << none() << Appearance::dark << Appearance::light;
    QTest::newRow("launch option light") << dark << light << dark << Appearance::light << Appearance::light;
    QTest::newRow("launch option dark") << light << dark << light << Appearance::dark << Appearance::dark;
  }
  void follows() {
    QFETCH(std::optional<Appearance>, portal);
    QFETCH(std::optional<Appearance>, option);
    QFETCH(std::optional<Appearance>, change);
    QFETCH(Appearance, atStart);
    QFETCH(Appearance, afterChange);
    // Start from the other appearance, so that nothing passes by chance.
    Palettes::apply(atStart == Appearance::dark ? Appearance::light : Appearance::dark);
    auto source = std::make_unique<FakePortal>(portal);
    FakePortal* fake = source.get();
    DesktopAppearance appearance(std::move(source), option);
    QCOMPARE(Palettes::current(), atStart);
    QCOMPARE(QApplication::palette().color(QPalette::Window),
             Palettes::make(atStart).color(QPalette::Window));
    QCOMPARE(fake->reads, option ? 0 : 1);
    fake->set(change);
    QCOMPARE(Palettes::current(), afterChange);
    QCOMPARE(QApplication::palette().color(QPalette::Window),
             Palettes::make(afterChange).color(QPalette::Window));
  }

  // A light window, every screen built, turns dark when the desktop does: no screen keeps the
  // light surfaces.
  void switchRedrawsEveryScreen() {
    Palettes::apply(Appearance::dark);
    auto source = std::make_unique<FakePortal>(Appearance::light);
    FakePortal* fake = source.get();
    DesktopAppearance appearance(std::move(source), std::nullopt);
    ShownWindow shown;
    QVERIFY(shown.show());
    AppModel* model = shown.model.get();
    MainWindow& window = *shown.window;
    for (SidebarItem item : Sidebar::allCases) {
      model->setSelection(item);
      QVERIFY(settleScreens(window, *model));
    }
    fake->set(Appearance::dark);
    QStringList stale;
    for (SidebarItem item : Sidebar::allCases) {
      model->setSelection(item);
      QVERIFY(settleScreens(window, *model));
      const QString path = snapshotDir() + "/switched-" + Sidebar::rawValue(item) + "-dark.png";
      QVERIFY(Automation::writeSnapshot(window, path));
      const double share = lightSurfaces(QImage(path));
      if (share >= 0.01) stale << QStringLiteral("%1 (%2)").arg(Sidebar::rawValue(item)).arg(share);
    }
    QVERIFY2(stale.isEmpty(), qPrintable(stale.join(", ")));
    model->setShowPalette(true);
    QVERIFY(settleScreens(window, *model));
    const QString path = snapshotDir() + "/switched-palette-dark.png";
    QVERIFY(Automation::writeSnapshot(window, path));
    QVERIFY(lightSurfaces(QImage(path)) < 0.01);
  }

  // Through the bus: the portal's answer at start, then each color-scheme change it announces.
  // Other settings it announces, of the same namespace or another, change nothing.
  void portalOnTheBus_data() {
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("accent colour") << appearanceGroup << "accent-color" << accentColor();
    QTest::newRow("contrast") << appearanceGroup << "contrast" << QVariant(uint(0));
    QTest::newRow("another namespace's color-scheme")
        << "org.gnome.desktop.interface"
        << "color-scheme" << QVariant(QStringLiteral("prefer-light"));
  }
  void portalOnTheBus() {
    QFETCH(QString, group);
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    if (!QDBusConnection::sessionBus().isConnected()) QSKIP("needs a session bus (scripts/test gives one)");
    Palettes::apply(Appearance::light);
    StandInPortal portal(1);
    if (!portal.registered()) QSKIP("the session bus already has a settings portal");
    DesktopAppearance appearance(std::make_unique<PortalAppearance>(), std::nullopt);
    QCOMPARE(Palettes::current(), Appearance::dark);
    // A second client of the same portal tells what the application's one announces.
    PortalAppearance watcher;
    QSignalSpy announced(&watcher, &AppearanceSource::changed);
    const auto last = [&announced] {
      return announced.isEmpty() ? none() : announced.last().at(0).value<std::optional<Appearance>>();
    };

    portal.setColorScheme(2);
    QTRY_COMPARE_WITH_TIMEOUT(Palettes::current(), Appearance::light, 20000);
    portal.setColorScheme(1);
    QTRY_COMPARE_WITH_TIMEOUT(Palettes::current(), Appearance::dark, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(announced.count(), 2, 20000);
    QCOMPARE(last(), std::optional(Appearance::dark));

    // The other setting, then a color-scheme change behind it on the same connection: once that
    // one is seen, the other has been delivered too.
    portal.announce(group, key, value);
    portal.setColorScheme(2);
    QTRY_VERIFY_WITH_TIMEOUT(announced.count() > 2 && last() == std::optional(Appearance::light), 20000);
    QCOMPARE(announced.count(), 3);
    QCOMPARE(Palettes::current(), Appearance::light);
  }

  // The running window, light from the stand-in portal, turns dark and light again as the portal
  // announces it (the pictures are kept in the snapshot folder).
  void windowFollowsThePortal() {
    if (!QDBusConnection::sessionBus().isConnected()) QSKIP("needs a session bus (scripts/test gives one)");
    Palettes::apply(Appearance::dark);
    StandInPortal portal(2);
    if (!portal.registered()) QSKIP("the session bus already has a settings portal");
    DesktopAppearance appearance(std::make_unique<PortalAppearance>(), std::nullopt);
    QCOMPARE(Palettes::current(), Appearance::light);
    ShownWindow shown;
    QVERIFY(shown.show());
    MainWindow& window = *shown.window;
    const struct {
      uint scheme;
      Appearance appearance;
      const char* name;
    } steps[] = {{2, Appearance::light, "light"},
                 {1, Appearance::dark, "dark"},
                 {2, Appearance::light, "light-again"}};
    for (const auto& step : steps) {
      if (step.appearance != Palettes::current()) portal.setColorScheme(step.scheme);
      QTRY_COMPARE_WITH_TIMEOUT(Palettes::current(), step.appearance, 20000);
      const QString path = snapshotDir() + "/portal-switch-" + step.name + ".png";
      // The window repaints as the palette change reaches each widget.
      const auto painted = [&] {
        if (!Automation::writeSnapshot(window, path)) return false;
        const double share = lightSurfaces(QImage(path));
        return step.appearance == Appearance::dark ? share < 0.01 : share > 0.3;
      };
      QTRY_VERIFY_WITH_TIMEOUT(painted(), 20000);
    }
  }
};

QTEST_MAIN(DesktopAppearanceTest)
#include "desktop_appearance_test.moc"
