// The appearance follows the desktop: a fake settings portal gives the preference at start and
// announces changes; a launch option wins over it; without a preference the app is light. A
// switch while the window is up redraws it in the other palette. Through the session bus, a
// stand-in for the desktop's settings portal shows that the real portal client reads the
// preference, follows its changes and ignores the other settings the portal announces. Over the
// sample library, with every screen built and a sheet and the settings window open, the window
// lives through switches back and forth and shows each new appearance on every screen. After a
// switch either way, every screen, sheet and imaging viewer built before it looks as the same
// view built in the new appearance does.

#include <atomic>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDialog>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextBrowser>
#include <QThread>
#include <QToolButton>
#include <QtTest>

#include "charts/trend_chart.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "screens/imaging/dicom_viewer.h"
#include "screens/imaging/radiograph_viewer.h"
#include "screens/imaging/slice_browser.h"
#include "sheets/settings/settings_window.h"
#include "shell/automation.h"
#include "shell/desktop_appearance.h"
#include "shell/main_window.h"
#include "shell/registry.h"
#include "shell/sheet_presenter.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/settle.h"

using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::settleLayout;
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
  // While held, reads are answered only when released, as by a portal still starting.
  bool holding = false;
  std::vector<std::pair<QDBusConnection, QDBusMessage>> held;

  static QDBusVariant answer(uint scheme) { return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme))); }

 public slots:
  QDBusVariant Read(const QString& group, const QString& key) {
    if (group != appearanceGroup || key != QLatin1String("color-scheme")) {
      sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                     QStringLiteral("Requested setting not found"));
      return {};
    }
    if (holding) {
      setDelayedReply(true);
      held.emplace_back(connection(), message());
      return {};
    }
    return answer(colorScheme);
  }
  void release() {
    holding = false;
    for (auto& [bus, call] : held) bus.send(call.createReply(QVariant::fromValue(answer(colorScheme))));
    held.clear();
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

  // Reads wait for release(), on the portal's thread.
  void holdReads() {
    QMetaObject::invokeMethod(
        settings_, [this] { settings_->holding = true; }, Qt::BlockingQueuedConnection);
  }
  void releaseReads() {
    QMetaObject::invokeMethod(
        settings_, [this] { settings_->release(); }, Qt::BlockingQueuedConnection);
  }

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

// The main window over a small library, or over a copy of the sample library the build writes
// (real content: charts with legends and event keys, chips, every screen filled), shown at
// 1100 × 700.
struct ShownWindow {
  explicit ShownWindow(bool sample = false) : world(sample ? -1 : 6), sample(sample) {}
  AppFixture world;
  bool sample;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<MainWindow> window;
  bool show() {
    if (sample) {
      std::error_code error;
      std::filesystem::copy(std::filesystem::path(ORVANE_SAMPLE_RESOURCES) / "Sample Library", world.root(),
                            std::filesystem::copy_options::recursive, error);
      if (error) return false;
      // The sample's conversations were saved when the build wrote them, and the history list says
      // how long ago: dated long before, that text stays the same between two pictures.
      for (const auto& entry :
           std::filesystem::directory_iterator(world.root() / "Orvane/Data/chats", error)) {
        QFile file(QString::fromStdString(entry.path().string()));
        if (!file.open(QIODevice::ReadOnly)) return false;
        QString text = QString::fromUtf8(file.readAll());
        file.close();
        text.replace(QRegularExpression(QStringLiteral("\"updated_at\": \"[^\"]*\"")),
                     QStringLiteral("\"updated_at\": \"2020-01-01T00:00:00Z\""));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0)
          return false;
      }
    }
    model = world.model();
    if (!AppFixture::settle(*model)) return false;
    window = std::make_unique<MainWindow>(*model);
    window->resize(1100, 700);
    window->show();
    return QTest::qWaitForWindowExposed(window.get());
  }
};

// The window over the sample library, light from the stand-in portal on the session bus, which
// the application follows from the start.
struct SampleOnThePortal {
  // From the other appearance, so that nothing passes by chance.
  bool dark = (Palettes::apply(Appearance::dark), true);
  StandInPortal portal{2};
  std::unique_ptr<DesktopAppearance> appearance;
  ShownWindow shown{true};
  bool show() {
    appearance = std::make_unique<DesktopAppearance>(std::make_unique<PortalAppearance>(), std::nullopt);
    return Palettes::current() == Appearance::light && shown.show();
  }
};

std::optional<Appearance> none() {
  return std::nullopt;
}

// The share of a picture's pixels painted in the surfaces of an appearance (its window, fields,
// buttons and sidebar), which a window in the other one never shows.
double surfacesOf(Appearance appearance, const QImage& picture) {
  const QPalette palette = Palettes::make(appearance);
  const QColor sidebar =
      appearance == Appearance::light ? QColor(0xe9, 0xe9, 0xed) : QColor(0x28, 0x28, 0x2b);
  const QSet<QRgb> surfaces = {palette.color(QPalette::Window).rgb(), palette.color(QPalette::Base).rgb(),
                               palette.color(QPalette::AlternateBase).rgb(),
                               palette.color(QPalette::Button).rgb(), sidebar.rgb()};
  const QImage image = picture.convertToFormat(QImage::Format_RGB32);
  qint64 count = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) count += surfaces.contains(line[x] | 0xff000000u);
  }
  return double(count) / (double(image.width()) * image.height());
}

double lightSurfaces(const QImage& picture) {
  return surfacesOf(Appearance::light, picture);
}

Appearance other(Appearance appearance) {
  return appearance == Appearance::light ? Appearance::dark : Appearance::light;
}

const char* nameOf(Appearance appearance) {
  return appearance == Appearance::light ? "light" : "dark";
}

// The portal's color-scheme value of an appearance.
uint schemeOf(Appearance appearance) {
  return appearance == Appearance::dark ? 1 : 2;
}

// Pictures `target` into the snapshot folder until it shows `appearance` only (the palette change
// reaches every widget, and queued remakes run, within a few turns of the loop): true once none
// of the other appearance's surfaces is left outside `paper` (an area white in either appearance,
// a page as printed). What stayed of them is written to `stale` otherwise.
bool picturedIn(Appearance appearance, const std::function<QPixmap()>& grab, const QString& name,
                QStringList& stale, const std::function<QRect()>& paper = {}) {
  const QString path = snapshotDir() + "/" + name + "-" + nameOf(appearance) + ".png";
  double share = 1;
  const bool clean = QTest::qWaitFor(
      [&] {
        const QPixmap picture = grab();
        if (picture.isNull() || !picture.save(path, "PNG")) return false;
        QImage judged = picture.toImage().convertToFormat(QImage::Format_RGB32);
        if (paper) QPainter(&judged).fillRect(paper(), Qt::black);
        share = surfacesOf(other(appearance), judged);
        return share < 0.01;
      },
      20000);
  if (!clean) stale << QStringLiteral("%1 (%2)").arg(name).arg(share);
  return clean;
}

// The pixels of `picture` that no pixel of `reference` at or next to the same place matches, each
// channel within `tolerance`: text and edges drawn a pixel apart, or blended a little
// differently, still match; a colour of the other appearance does not. `where` gets their bounds.
int unmatchedPixels(const QImage& picture, const QImage& reference, QRect& where, int tolerance) {
  where = {};
  if (picture.size() != reference.size()) return picture.width() * picture.height() + 1;
  const QImage a = picture.convertToFormat(QImage::Format_RGB32);
  const QImage b = reference.convertToFormat(QImage::Format_RGB32);
  const auto close = [tolerance](QRgb x, QRgb y) {
    return std::abs(qRed(x) - qRed(y)) <= tolerance && std::abs(qGreen(x) - qGreen(y)) <= tolerance &&
           std::abs(qBlue(x) - qBlue(y)) <= tolerance;
  };
  int count = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* same = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      // Most pixels match the one at their own place: the neighbours are searched only for the rest.
      bool matched = close(line[x], same[x]);
      for (int dy = -1; dy <= 1 && !matched; ++dy) {
        if (y + dy < 0 || y + dy >= b.height()) continue;
        const auto* other = reinterpret_cast<const QRgb*>(b.constScanLine(y + dy));
        for (int dx = -1; dx <= 1 && !matched; ++dx)
          matched = x + dx >= 0 && x + dx < b.width() && close(line[x], other[x + dx]);
      }
      if (!matched) {
        ++count;
        where |= QRect(x, y, 1, 1);
      }
    }
  }
  return count;
}

// The pixels either picture has that the other lacks (see unmatchedPixels). Both ways: a short
// label that kept its old text colour, pale on a pale page, finds a match for each of its pixels
// in the page around it, while the new picture's text finds none in the old one.
int differingPixels(const QImage& picture, const QImage& reference, QRect& where, int tolerance = 12) {
  QRect back;
  const int count = unmatchedPixels(picture, reference, where, tolerance);
  if (count > picture.width() * picture.height()) return count;
  const int missing = unmatchedPixels(reference, picture, back, tolerance);
  where |= back;
  return count + missing;
}

// A picture of `target` once two grabs in a row agree: what it loads off the GUI thread (images,
// thumbnails, charts) has arrived.
QImage steadyPicture(QWidget& target) {
  QImage last;
  QImage steady;
  // A view that never settles is pictured as it last was; the comparison then tells.
  (void)QTest::qWaitFor(
      [&] {
        // In the format the comparison reads, made once rather than at every comparison.
        const QImage now = target.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QRect where;
        // Two equal pictures differ nowhere; only pictures that are not equal are compared pixel by pixel.
        const bool same = !last.isNull() && (now == last || differingPixels(now, last, where, 0) == 0);
        last = now;
        if (same) steady = now;
        return same;
      },
      20000);
  return steady.isNull() ? last : steady;
}

// One view the switch table looks at: it is made (and shown) in the window's world, and pictured.
struct SwitchedView {
  QString name;
  std::function<QWidget*()> show;
};

// The window over the sample library, its screens and sheets, and the three imaging viewers, all
// built and shown in the appearance of the moment.
struct BuiltWorld {
  AppModel& model;
  std::unique_ptr<MainWindow> window;
  std::vector<std::unique_ptr<QWidget>> standalone;
  std::vector<SwitchedView> views;

  explicit BuiltWorld(AppModel& m) : model(m) {}

  QWidget* keep(QWidget* widget, QSize size) {
    standalone.emplace_back(widget);
    widget->resize(size);
    widget->show();
    return widget;
  }

  // The window once its screen has settled, with its lists scrolled to their top: where a list
  // was left scrolled is not what the pictures compare.
  QWidget* settled() {
    if (!settleScreens(*window, model)) return nullptr;
    for (QAbstractScrollArea* area : window->findChildren<QAbstractScrollArea*>())
      if (area->isVisible()) area->verticalScrollBar()->setValue(0);
    return settleScreens(*window, model) ? window.get() : nullptr;
  }

  bool build() {
    window = std::make_unique<MainWindow>(model);
    window->resize(1100, 700);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return false;
    for (SidebarItem item : Sidebar::allCases) {
      views.push_back({Sidebar::rawValue(item), [this, item]() -> QWidget* {
                         model.setShowPalette(false);
                         model.setSelection(item);
                         return settled();
                       }});
    }
    views.push_back({"labs-chart", [this]() -> QWidget* {
                       model.setSelection(SidebarItem::labs);
                       model.setSelectedMetric(QStringLiteral("Weight"));
                       return settled();
                     }});
    views.push_back({"command-palette", [this]() -> QWidget* {
                       model.setSelection(SidebarItem::dashboard);
                       model.setShowPalette(true);
                       QWidget* shown = settleScreens(*window, model) ? window.get() : nullptr;
                       return shown;
                     }});
    // Every view is visited once, so that the switch meets it built.
    for (const SwitchedView& view : views)
      if (!view.show()) return false;
    model.setShowPalette(false);

    // The imaging viewers, each a window of its own over the sample's studies.
    const auto root = model.libraryRoot();
    if (!root) return false;
    bool slices = false, dicom = false, pictures = false, comparing = false;
    for (const orvane::ImagingStudy& study : model.studies()) {
      if (!slices && !study.sliceStacks().empty()) {
        slices = true;
        QWidget* viewer = keep(new SliceBrowser(model, study.sliceStacks()), QSize(1100, 700));
        views.push_back({"imaging-slices", [viewer] { return viewer; }});
      }
      if (!dicom && !study.dicomSeries.empty()) {
        dicom = true;
        QWidget* viewer = keep(new DicomViewer(model, *root / study.path), QSize(1100, 700));
        views.push_back({"imaging-dicom", [viewer] { return viewer; }});
      }
      if (!pictures && !study.pictureFiles().empty()) {
        pictures = true;
        QWidget* viewer = keep(new RadiographViewer(model, study.pictureFiles()), QSize(1100, 700));
        views.push_back({"imaging-xray", [viewer] { return viewer; }});
      }
      // The compare mode: its A/B badges, the active pane's border and the gallery's badges.
      if (!comparing && study.pictureFiles().size() >= 2) {
        QWidget* viewer = keep(new RadiographViewer(model, study.pictureFiles()), QSize(1100, 700));
        auto* compare = viewer->findChild<QToolButton*>(QStringLiteral("compare"));
        if (!compare) return false;
        compare->click();
        comparing = true;
        views.push_back({"imaging-xray-compare", [viewer] { return viewer; }});
      }
    }
    if (!slices || !dicom || !pictures || !comparing) return false;

    // The sheets, each open on its own beside the window, and the settings window.
    for (const QString& name : {Registry::visitSummary, Registry::mailImport, Registry::dataQuality,
                                Registry::tableImport, Registry::backup}) {
      QWidget* sheet = keep(Registry::buildSheet(name, model, nullptr), QSize(760, 640));
      views.push_back({"sheet-" + name, [sheet] { return sheet; }});
    }
    QWidget* settings = keep(new SettingsWindow(model), QSize(600, 720));
    views.push_back({"settings", [settings] { return settings; }});
    // Each page of the welcome, from the first to the last.
    const QStringList pages{"welcome", "welcome-folder", "welcome-key", "welcome-sources", "welcome-ready"};
    for (int step = 0; step < pages.size(); ++step) {
      model.setWelcomeStartStep(step);
      QWidget* welcome = keep(Registry::buildView(Registry::welcome, model, nullptr), QSize(1100, 700));
      views.push_back({pages[step], [welcome] { return welcome; }});
    }
    model.setWelcomeStartStep(0);
    for (const auto& widget : standalone)
      if (!settleLayout(*widget)) return false;
    return true;
  }
};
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

  // A portal that answers the start's read only after the start gave up waiting (one started on
  // demand, on a busy machine): its answer is taken when it comes.
  void aLateAnswerAtStartIsTaken() {
    if (!QDBusConnection::sessionBus().isConnected()) QSKIP("needs a session bus (scripts/test gives one)");
    Palettes::apply(Appearance::dark);
    StandInPortal portal(1);
    if (!portal.registered()) QSKIP("the session bus already has a settings portal");
    portal.holdReads();
    DesktopAppearance appearance(std::make_unique<PortalAppearance>(), std::nullopt);
    QCOMPARE(Palettes::current(), Appearance::light);
    portal.releaseReads();
    QTRY_COMPARE_WITH_TIMEOUT(Palettes::current(), Appearance::dark, 20000);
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

  // The desktop switches back and forth while the window shows the sample library, every screen
  // built (a measurement's chart with its legend and event key, the dashboard's trend cards): the
  // application lives through each switch, and every screen then shows the new appearance only.
  void switchOverTheSampleLibrary() {
    if (!QDBusConnection::sessionBus().isConnected()) QSKIP("needs a session bus (scripts/test gives one)");
    SampleOnThePortal world;
    if (!world.portal.registered()) QSKIP("the session bus already has a settings portal");
    QVERIFY(world.show());
    StandInPortal& portal = world.portal;
    AppModel& model = *world.shown.model;
    MainWindow& window = *world.shown.window;
    const auto visitAll = [&] {
      for (SidebarItem item : Sidebar::allCases) {
        model.setSelection(item);
        if (item == SidebarItem::labs) model.setSelectedMetric(QStringLiteral("Weight"));
        QVERIFY(settleScreens(window, model));
      }
      // The screens the switch meets: Labs with a measurement's chart, and the dashboard.
      model.setSelection(SidebarItem::labs);
      QVERIFY(settleScreens(window, model));
      model.setSelection(SidebarItem::dashboard);
      QVERIFY(settleScreens(window, model));
    };
    // Ask shows the sample's conversation with its chart card.
    QTRY_VERIFY_WITH_TIMEOUT(!model.conversations().list().empty(), 20000);
    model.conversations().openChat(model.conversations().list().front().id);
    QTRY_VERIFY_WITH_TIMEOUT(!model.conversations().opening(), 20000);
    visitAll();
    QVERIFY(!window.findChildren<TrendChart*>().isEmpty());
    const auto withLegend = [&window] {
      for (TrendChart* chart : window.findChildren<TrendChart*>()) {
        auto* legend = chart->findChild<QWidget*>(QStringLiteral("chartLegend"));
        if (legend && !legend->findChildren<QWidget*>().isEmpty()) return true;
      }
      return false;
    };
    QVERIFY2(withLegend(), "no chart shows a legend");

    // Every screen at the size the window starts with; the busiest ones at a larger size too.
    const QList<SidebarItem> larger = {SidebarItem::dashboard, SidebarItem::labs,    SidebarItem::activity,
                                       SidebarItem::clinical,  SidebarItem::imaging, SidebarItem::ask};
    QStringList stale;
    for (Appearance next : {Appearance::dark, Appearance::light, Appearance::dark}) {
      portal.setColorScheme(schemeOf(next));
      QTRY_COMPARE_WITH_TIMEOUT(Palettes::current(), next, 20000);
      for (const QSize size : {QSize(1100, 700), QSize(1440, 900)}) {
        window.resize(size);
        for (SidebarItem item : size.width() == 1100 ? QList<SidebarItem>(std::begin(Sidebar::allCases),
                                                                          std::end(Sidebar::allCases))
                                                     : larger) {
          model.setSelection(item);
          QVERIFY(settleScreens(window, model));
          picturedIn(
              next, [&window] { return window.grab(); },
              QStringLiteral("sample-switched-%1x%2-%3")
                  .arg(size.width())
                  .arg(size.height())
                  .arg(Sidebar::rawValue(item)),
              stale);
        }
      }
      window.resize(1100, 700);
      // Text that carries colours of its own takes the new ones: the runs of an answer, the
      // labels of the timeline's chips.
      const QPalette before = Palettes::make(other(next));
      const QList<QTextBrowser*> answers = window.findChildren<QTextBrowser*>(QStringLiteral("answerText"));
      QVERIFY(!answers.isEmpty());
      for (QTextBrowser* answer : answers) {
        for (QTextBlock block = answer->document()->begin(); block.isValid(); block = block.next())
          for (auto run = block.begin(); !run.atEnd(); ++run)
            QVERIFY2(run.fragment().charFormat().foreground().color() != before.color(QPalette::Text),
                     qPrintable(run.fragment().text()));
      }
      for (QPushButton* chip : window.findChildren<QPushButton*>(QRegularExpression("^category-")))
        QCOMPARE(chip->palette().color(QPalette::Active, QPalette::ButtonText),
                 Palettes::make(next).color(QPalette::WindowText));
      // Back to the screens as they were, for the next switch to meet them built and shown.
      model.setSelection(SidebarItem::labs);
      QVERIFY(settleScreens(window, model));
      model.setSelection(SidebarItem::dashboard);
      QVERIFY(settleScreens(window, model));
    }
    QVERIFY2(stale.isEmpty(), qPrintable(stale.join(", ")));
    QVERIFY(withLegend());
  }

  // The desktop switches while every screen, sheet and imaging viewer is built: each then looks,
  // pixel for pixel, as it does when it is built in the new appearance, in either direction.
  void switchedLooksAsStarted_data() {
    QTest::addColumn<Appearance>("from");
    QTest::newRow("light to dark") << Appearance::light;
    QTest::newRow("dark to light") << Appearance::dark;
  }
  void switchedLooksAsStarted() {
    QFETCH(Appearance, from);
    if (!QDBusConnection::sessionBus().isConnected()) QSKIP("needs a session bus (scripts/test gives one)");
    // A text cursor that blinks would make two pictures of one field differ.
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    const auto restoreFlash = qScopeGuard([flashTime] { QApplication::setCursorFlashTime(flashTime); });
    Palettes::apply(other(from));
    StandInPortal portal(schemeOf(from));
    if (!portal.registered()) QSKIP("the session bus already has a settings portal");
    DesktopAppearance appearance(std::make_unique<PortalAppearance>(), std::nullopt);
    QCOMPARE(Palettes::current(), from);
    ShownWindow shown(true);
    QVERIFY(shown.show());
    shown.window.reset();
    AppModel& model = *shown.model;
    QTRY_VERIFY_WITH_TIMEOUT(!model.conversations().list().empty(), 20000);
    model.conversations().openChat(model.conversations().list().front().id);
    QTRY_VERIFY_WITH_TIMEOUT(!model.conversations().opening(), 20000);

    auto switched = std::make_unique<BuiltWorld>(model);
    QVERIFY(switched->build());
    const Appearance to = other(from);
    portal.setColorScheme(schemeOf(to));
    QTRY_COMPARE_WITH_TIMEOUT(Palettes::current(), to, 20000);
    std::vector<QImage> after;
    for (const SwitchedView& view : switched->views) {
      QWidget* target = view.show();
      QVERIFY2(target, qPrintable(view.name));
      after.push_back(steadyPicture(*target));
    }
    switched.reset();

    BuiltWorld started(model);
    QVERIFY(started.build());
    QCOMPARE(started.views.size(), after.size());
    QStringList differ;
    for (std::size_t i = 0; i < after.size(); ++i) {
      const SwitchedView& view = started.views[i];
      QWidget* target = view.show();
      QVERIFY2(target, qPrintable(view.name));
      const QImage reference = steadyPicture(*target);
      const QString stem = QStringLiteral("%1/switched-%2-%3").arg(snapshotDir(), nameOf(to), view.name);
      after[i].save(stem + "-after.png");
      reference.save(stem + "-started.png");
      QRect where;
      const int count = differingPixels(after[i], reference, where);
      if (count > 0)
        differ << QStringLiteral("%1: %2 pixels in %3,%4 %5x%6")
                      .arg(view.name)
                      .arg(count)
                      .arg(where.x())
                      .arg(where.y())
                      .arg(where.width())
                      .arg(where.height());
    }
    QVERIFY2(differ.isEmpty(), qPrintable(differ.join("; ")));
  }

  // A switch while a sheet (the visit summary) and the settings window are open: both live and
  // take the new appearance, as does the window under them.
  void switchWithASheetAndTheSettingsOpen() {
    if (!QDBusConnection::sessionBus().isConnected()) QSKIP("needs a session bus (scripts/test gives one)");
    SampleOnThePortal world;
    if (!world.portal.registered()) QSKIP("the session bus already has a settings portal");
    QVERIFY(world.show());
    StandInPortal& portal = world.portal;
    AppModel& model = *world.shown.model;
    MainWindow& window = *world.shown.window;
    model.setSelection(SidebarItem::labs);
    model.setSelectedMetric(QStringLiteral("Weight"));
    QVERIFY(settleScreens(window, model));
    model.setShowVisitSummary(true);
    QTRY_VERIFY_WITH_TIMEOUT(window.sheets()->activeSheet() && window.sheets()->activeSheet()->isVisible(),
                             20000);
    QPointer<QDialog> sheet = window.sheets()->activeSheet();
    QVERIFY(settleScreens(*sheet, model));
    SettingsWindow settings(model);
    settings.resize(600, 720);
    settings.show();
    QVERIFY(QTest::qWaitForWindowExposed(&settings));

    QStringList stale;
    for (Appearance next : {Appearance::dark, Appearance::light, Appearance::dark}) {
      portal.setColorScheme(schemeOf(next));
      QTRY_COMPARE_WITH_TIMEOUT(Palettes::current(), next, 20000);
      QVERIFY(sheet && sheet->isVisible());
      // The summary's page is paper, white in either appearance: what is around it is judged.
      const auto page = [&sheet] {
        auto* paper = sheet->findChild<QWidget*>(QStringLiteral("summaryPage"));
        return paper ? QRect(paper->mapTo(sheet.data(), QPoint(0, 0)), paper->size()) : QRect();
      };
      picturedIn(
          next, [&sheet] { return sheet->grab(); }, QStringLiteral("sample-switched-visit-summary"), stale,
          page);
      picturedIn(
          next, [&settings] { return settings.grab(); }, QStringLiteral("sample-switched-settings"), stale);
    }
    QVERIFY2(stale.isEmpty(), qPrintable(stale.join(", ")));
    window.sheets()->closeAll();
  }
};

QTEST_MAIN(DesktopAppearanceTest)
#include "desktop_appearance_test.moc"
