// The appearance follows the desktop: a fake settings portal gives the preference at start and
// announces changes; a launch option wins over it; without a preference the app is light. A
// switch while the window is up redraws it in the other palette.

#include <QApplication>
#include <QImage>
#include <QSet>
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
    AppFixture world(6);
    auto model = world.model();
    QVERIFY(AppFixture::settle(*model));
    MainWindow window(*model);
    window.resize(1100, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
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
};

QTEST_MAIN(DesktopAppearanceTest)
#include "desktop_appearance_test.moc"
