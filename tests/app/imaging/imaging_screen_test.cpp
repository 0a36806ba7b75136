// The Imaging screen over generated studies: the list's selection rules and layouts, the study
// detail's one-shot mode requests, the reports-and-series pane and the 3-D page (pressed and
// dragged as a user would, with accessibility on), the slice
// browser's newest-slice rule, the DICOM viewer over a CT phantom with known grey levels (window,
// presets, drag, wheel, launch options) and the radiograph viewer over a pair with a read-out
// file, and snapshots in both appearances.

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QThreadPool>
#include <QToolButton>
#include <QWebEngineView>
#include <QtTest>

#include "charts/trend_chart.h"
#include "core/library/library.h"

#include "kit/desktop_open.h"
#include "kit/empty_state.h"
#include "kit/local_web_view.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "model/imaging_study_view.h"
#include "screens/imaging/dicom_viewer.h"
#include "screens/imaging/imaging_screen.h"
#include "screens/imaging/radiograph_viewer.h"
#include "screens/imaging/slice_browser.h"
#include "screens/imaging/study_detail.h"
#include "screens/imaging/study_info_pane.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/settle.h"
#include "tests/support/dicom_builder.h"
#include "tests/support/image_builder.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::snapshotDir;
namespace fs = std::filesystem;

namespace {

// Stored values 0...4 times 500 with intercept -1024, one value per column of an 8 x 8 image and
// each image of the series one step brighter: the middle image (index 2) holds -1022, -522, -22,
// 478 and 978 HU.
void writePhantom(const fs::path& disc, int images, const std::string& uid, const std::string& number) {
  fixtures::DicomImage image;
  image.rows = 8;
  image.columns = 8;
  image.intercept = "-1024";
  image.slope = "1";
  image.windowCenter = "40";
  image.windowWidth = "400";
  image.seriesUID = uid;
  image.seriesNumber = number;
  image.seriesDescription = "Phantom " + number;
  fixtures::writeDicomDirTree(disc, {{"DICOM/S" + number, image, images}});
  for (int i = 0; i < images; ++i) {
    fixtures::DicomImage one = image;
    one.instanceNumber = std::to_string(i + 1);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) one.samples.push_back(static_cast<std::uint16_t>((x % 5) * 500 + i));
    }
    fixtures::writeBytes(disc / ("DICOM/S" + number) / ("IM" + std::to_string(i + 1)),
                         fixtures::imageFile(one));
  }
}

ImageStack stack(const fs::path& root, const std::string& folder, int count, const std::string& stem = {}) {
  ImageStack s;
  s.folder = folder;
  s.name = fs::path(folder).filename().string();
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%04d.png", i);
    const std::string file =
        folder + "/" + (stem.empty() ? std::string(name) : stem + std::to_string(i) + ".png");
    fixtures::ImageSpec spec;
    spec.width = 40;
    spec.height = 30;
    spec.frames = {{static_cast<unsigned char>(i * 5), 40, 90, 255}};
    fs::create_directories((root / file).parent_path());
    fixtures::writeImage(root / file, spec);
    s.files.push_back(file);
  }
  return s;
}

template <class T>
T* find(QWidget* parent, const QString& name) {
  T* found = parent->findChild<T*>(name);
  if (!found) qWarning() << "no widget" << name;
  return found;
}

}  // namespace

class ImagingScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void listSelectsAndKeepsItsSelection();
  void emptyLibraryAsksForADisc();
  void detailAppliesOneShotRequests();
  void infoPaneAndThreeDPage();
  void sliceBrowserLandsOnTheNewestSlice();
  void dicomViewerWindowsThePhantom();
  void dicomViewerLaunchOptions_data();
  void dicomViewerLaunchOptions();
  void dicomViewerWithoutImages();
  void radiographCompareAndReadout();
  void radiographToolbarFits_data();
  void radiographToolbarFits();
  void snapshots();

 private:
  std::unique_ptr<ImagingScreen> screen(AppModel& model);
  DicomViewer* openDicom(AppModel& model, std::unique_ptr<ImagingScreen>& screen, const QString& study);
  bool catchUp();

  std::unique_ptr<AppFixture> fixture_;
  std::unique_ptr<AppModel> model_;
  std::vector<ImagingStudy> studies_;
};

void ImagingScreenTest::initTestCase() {
  fixture_ = std::make_unique<AppFixture>(4);
  model_ = fixture_->model();
  QVERIFY(AppFixture::settle(*model_));
  const fs::path root = fixture_->root();

  ImagingStudy ct;
  ct.id = "CT disc";
  ct.path = "CT disc";
  ct.modality = "CT";
  ct.studyDate = "2023-06-02";
  ct.institution = "Danube Imaging Centre";
  ct.dicomSeries = {{1, "Phantom 1", "CT", 5}};
  const QString doc = model_->documents().front().id;
  ct.reportDocumentIds = {doc.toStdString(), "0000000000000bad"};
  ct.relatedDocumentIds = std::vector<std::string>{doc.toStdString()};
  writePhantom(root / "CT disc" / "CD", 5, "1.2.1", "1");

  ImagingStudy mr;
  mr.id = "MR disc";
  mr.path = "MR disc";
  mr.modality = "MR";
  mr.bodyPart = "KNEE";
  mr.imageStacks = {stack(root, "MR disc/sag", 8), stack(root, "MR disc/cor pd", 40)};
  mr.viewers = {{"Knee \u00B7 knee model", "MR disc/3D/view.html", std::nullopt}};
  // The page draws a slab that a drag turns, and names in its title what the pointer did on it.
  fixtures::writeBytes(
      root / "MR disc/3D/view.html",
      "<html><title>x</title><body style='margin:0;height:100vh;background:#000'>"
      "<canvas id=c style='display:block;width:100%;height:100%'></canvas><script>"
      "const c = document.getElementById('c'); let angle = 0;"
      "const draw = () => { c.width = c.clientWidth; c.height = c.clientHeight; const g = c.getContext('2d');"
      "  g.translate(c.width / 2, c.height / 2); g.rotate(angle); g.fillStyle = '#7ab';"
      "  g.fillRect(-120, -40, 240, 80); };"
      "addEventListener('pointerdown', () => { document.title = 'pressed'; });"
      "addEventListener('pointermove', (e) => {"
      "  if (e.buttons) { angle += 0.15; draw(); document.title = 'dragged'; } });"
      "addEventListener('resize', draw); draw();"
      "</script></body></html>");

  ImagingStudy xr;
  xr.id = "XR disc";
  xr.path = "XR disc";
  xr.modality = "DX";
  xr.imageStacks = {stack(root, "XR disc/Views", 3, "knee ")};
  // Name the pair as a disc names its sides; the third picture is of the chest.
  fs::rename(root / "XR disc/Views/knee 1.png", root / "XR disc/Views/chest.png");
  fs::rename(root / "XR disc/Views/knee 2.png", root / "XR disc/Views/knee right.png");
  fs::rename(root / "XR disc/Views/knee 3.png", root / "XR disc/Views/knee left.png");
  xr.imageStacks[0].files = {"XR disc/Views/chest.png", "XR disc/Views/knee right.png",
                             "XR disc/Views/knee left.png"};
  fixtures::writeBytes(root / "XR disc/Views/PNG-export.json",
                       R"({"files":[{"file":"knee left.png","dimensions":[40,30],"window_center":-600.9,)"
                       R"("window_width":1500}]})");
  studies_ = {mr, xr, ct};
  model_->setStudies(studies_);
  Imaging::desktopOpener() = [](const QUrl&) { return true; };
}

std::unique_ptr<ImagingScreen> ImagingScreenTest::screen(AppModel& model) {
  auto screen = std::make_unique<ImagingScreen>(model);
  screen->resize(1400, 860);
  screen->show();
  return screen;
}

void ImagingScreenTest::listSelectsAndKeepsItsSelection() {
  model_->setImagingStudyID(std::nullopt);
  auto view = screen(*model_);
  // Shown with studies and no selection: the first study.
  QTRY_COMPARE(model_->imagingStudyID(), std::optional<QString>("MR disc"));
  QCOMPARE(view->list()->model()->rowCount(), 3);
  QCOMPARE(view->detail()->studyID(), QString("MR disc"));
  QVERIFY(
      view->list()->model()->index(0, 0).data(Qt::AccessibleTextRole).toString().endsWith(", has 3D views"));
  QVERIFY(view->list()->model()->index(0, 0).data(Qt::AccessibleTextRole).toString().contains("Undated"));

  // Choosing in the list writes the model; the detail is a fresh one.
  view->list()->setCurrentIndex(view->list()->model()->index(2, 0));
  QCOMPARE(model_->imagingStudyID(), std::optional<QString>("CT disc"));
  QCOMPARE(view->detail()->studyID(), QString("CT disc"));

  // The compact layout narrows the list and keeps the selection and the detail.
  StudyDetail* detail = view->detail();
  model_->setImagingCompact(true);
  QCOMPARE(view->list()->maximumWidth(), 176);
  QCOMPARE(view->detail(), detail);
  QCOMPARE(view->list()->currentIndex().row(), 2);
  model_->setImagingCompact(false);

  // A study that moved in the order stays selected; one that vanished is replaced at the reload.
  model_->setStudies({studies_[2], studies_[0]});
  QCOMPARE(model_->imagingStudyID(), std::optional<QString>("CT disc"));
  model_->setStudies({studies_[1], studies_[0]});
  QCOMPARE(find<EmptyState>(view.get(), "imagingEmpty")->isVisible(), true);
  model_->setRevision(model_->revision() + 1);
  QCOMPARE(model_->imagingStudyID(), std::optional<QString>("XR disc"));
  model_->setStudies(studies_);
}

void ImagingScreenTest::emptyLibraryAsksForADisc() {
  model_->setStudies({});
  model_->setImagingStudyID(QString("gone"));
  auto view = screen(*model_);
  model_->setRevision(model_->revision() + 1);
  QCOMPARE(model_->imagingStudyID(), std::optional<QString>("gone"));
  auto* empty = find<EmptyState>(view.get(), "imagingEmpty");
  QVERIFY(empty->isVisible());
  bool found = false;
  for (QLabel* label : empty->findChildren<QLabel*>()) found |= label->text() == "No imaging studies yet";
  QVERIFY(found);
  model_->setStudies(studies_);
}

void ImagingScreenTest::detailAppliesOneShotRequests() {
  model_->setImagingStudyID(QString("MR disc"));
  model_->setImagingMode(QString("3d"));
  auto view = screen(*model_);
  StudyDetail* detail = view->detail();
  QTRY_COMPARE(detail->mode(), QString("MR disc/3D/view.html"));
  QCOMPARE(model_->imagingMode(), std::nullopt);
  // A request for a card the study has switches; one it has not is consumed and changes nothing.
  model_->setImagingMode(QString("slices"));
  QCOMPARE(detail->mode(), QString("slices"));
  model_->setImagingMode(QString("dicom"));
  QCOMPARE(detail->mode(), QString("slices"));
  QCOMPARE(model_->imagingMode(), std::nullopt);
  QVERIFY(qobject_cast<SliceBrowser*>(detail->content()));
  // Pressing a card shows its viewer.
  for (auto* card : detail->findChildren<ModeCardButton*>()) {
    if (card->card().id == "info") card->click();
  }
  QCOMPARE(detail->mode(), QString("info"));
  QVERIFY(qobject_cast<StudyInfoPane*>(detail->content()));
}

void ImagingScreenTest::infoPaneAndThreeDPage() {
  model_->setSelection(SidebarItem::imaging);
  model_->setImagingStudyID(QString("CT disc"));
  model_->setImagingMode(QString("info"));
  auto view = screen(*model_);
  StudyDetail* detail = view->detail();
  QTRY_COMPARE(detail->mode(), QString("info"));
  // The stored report comes once (not again as dated near the study); a missing one shows its id.
  const auto rows = detail->content()->findChildren<QWidget*>("reportRow");
  QCOMPARE(rows.size(), 3);
  QStringList texts;
  for (QLabel* label : rows[1]->findChildren<QLabel*>()) texts << label->text();
  QVERIFY(texts.contains("0000000000000bad"));
  QVERIFY(texts.contains("Undated"));
  auto* open = rows[0]->findChild<QPushButton*>("openReport");
  open->click();
  QCOMPARE(model_->selection(), std::optional<SidebarItem>(SidebarItem::documents));
  // The header links the first three linked documents, each once.
  QCOMPARE(detail->findChildren<QToolButton*>("reportLink").size(), 2);
  // The folder button reads as it does on every other screen.
  QCOMPARE(detail->findChild<QPushButton*>("showInFiles")->text(), QString("Show in File Manager"));
  // With no file manager it says where the study's folder is, as Documents does for a file.
  {
    const DesktopOpen::Services saved = DesktopOpen::services();
    DesktopOpen::services().openUrl = [](const QUrl&) { return false; };
    DesktopOpen::services().showItems = [](const QStringList&) { return false; };
    detail->findChild<QPushButton*>("showInFiles")->click();
    DesktopOpen::services() = saved;
    auto* alert = detail->window()->findChild<QMessageBox*>("noFileManagerAlert");
    QVERIFY(alert);
    QCOMPARE(alert->text(), QString("No file manager could show the folder."));
    const QString root = QString::fromStdString(model_->library()->paths().root().string());
    QVERIFY2(alert->informativeText().startsWith("The folder \u201C") &&
                 alert->informativeText().contains("\u201D is at " + root + "/"),
             qPrintable(alert->informativeText()));
    QVERIFY(alert->findChild<QPushButton*>("copyFolderPath"));
    alert->done(0);
  }

  // The 3-D page: "Open here" shows it, black while another screen is shown.
  model_->setSelection(SidebarItem::imaging);
  model_->setImagingStudyID(QString("MR disc"));
  detail = view->detail();
  detail->setMode("info");
  QList<QUrl> opened;
  Imaging::desktopOpener() = [&](const QUrl& url) {
    opened << url;
    return true;
  };
  detail->content()->findChild<QPushButton*>("openInBrowser")->click();
  QCOMPARE(opened.size(), 1);
  QVERIFY(opened[0].toLocalFile().endsWith("MR disc/3D/view.html"));
  detail->content()->findChild<QPushButton*>("openHere")->click();
  QCOMPARE(detail->mode(), QString("MR disc/3D/view.html"));
  auto* page = qobject_cast<QStackedWidget*>(detail->content());
  QVERIFY(page);
  QCOMPARE(page->currentIndex(), 1);
  // Shown inside, under its note, and still offered to the browser.
  auto* web = page->findChild<WebView*>("threeDWebView");
  QVERIFY(web);
  QSignalSpy started(web, &WebView::loadStarted);
  QSignalSpy finished(web, &WebView::loadFinished);
  QVERIFY(finished.wait(60000));
  QCOMPARE(finished.last().at(0).toBool(), true);
  QCOMPARE(started.size(), 1);
  QVERIFY(page->findChild<QLabel*>("threeDNote")->isVisible());
  QVERIFY(web->findChild<QPushButton*>("openInBrowser")->isVisible());
  // A press and a drag on the page, which takes focus: with accessibility on, Qt asks every
  // accessibility factory about the engine's own objects, a chart's among them.
  QAccessible::setActive(true);
  TrendChart chart;
  view->window()->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(view->window()));
  QWidget* input = web->engineView()->focusProxy();
  QVERIFY(input);
  const QPoint from = input->rect().center();
  QTest::mousePress(input, Qt::LeftButton, {}, from);
  QTRY_COMPARE_WITH_TIMEOUT(web->engineView()->title(), QString("pressed"), 60000);
  for (int step = 1; step <= 4; ++step) QTest::mouseMove(input, from + QPoint(step * 10, step * 3));
  QTRY_COMPARE_WITH_TIMEOUT(web->engineView()->title(), QString("dragged"), 60000);
  QTest::mouseRelease(input, Qt::LeftButton, {}, from + QPoint(40, 12));
  QVERIFY(input->hasFocus());
  QAccessible::setActive(false);
  // Leaving the screen ends the page; coming back loads it again.
  model_->setSelection(SidebarItem::documents);
  QCOMPARE(page->currentWidget()->objectName(), QString("threeDBlack"));
  QVERIFY(!web->engineView());
  model_->setSelection(SidebarItem::imaging);
  QCOMPARE(page->currentIndex(), 1);
  QVERIFY(finished.wait(60000));
  QCOMPARE(finished.last().at(0).toBool(), true);
  QCOMPARE(started.size(), 2);
  Imaging::desktopOpener() = [](const QUrl&) { return true; };
}

void ImagingScreenTest::sliceBrowserLandsOnTheNewestSlice() {
  SliceBrowser browser(*model_, studies_[0].sliceStacks());
  QSignalSpy shown(&browser, &SliceBrowser::shown);
  browser.resize(600, 400);
  browser.show();
  // The stack with more than ten slices opens at its middle.
  QCOMPARE(browser.stackIndex(), 1);
  QCOMPARE(browser.position(), 20);
  QCOMPARE(browser.findChild<QLabel*>("sliceCounter")->text(), QString("21 / 40"));
  // Fast stepping: whatever order the decodes finish in, the last asked-for slice is on screen.
  for (int i = 0; i < 6; ++i) QTest::keyClick(browser.area(), Qt::Key_Down);
  QCOMPARE(browser.position(), 26);
  QTRY_VERIFY(!shown.isEmpty() && shown.last().at(0).toInt() == 26);
  // Every decode asked for has ended and what it handed back has been handled: proves that no
  // older slice lands after it.
  const auto decodesEnded = [] {
    for (int round = 0; round < 1000; ++round) {
      if (!QThreadPool::globalInstance()->waitForDone(60000)) return false;
      QCoreApplication::sendPostedEvents();
      if (QThreadPool::globalInstance()->waitForDone(0)) return true;
    }
    return false;
  };
  QVERIFY(decodesEnded());
  QCOMPARE(shown.last().at(0).toInt(), 26);
  QCOMPARE(qRed(browser.area()->image().pixel(0, 0)), 27 * 5);
  // Dragging 30 points down moves three slices on (2.5 rounded away from zero).
  QTest::mousePress(browser.area(), Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseMove(browser.area(), QPoint(100, 130));
  QTest::mouseRelease(browser.area(), Qt::LeftButton, {}, QPoint(100, 130));
  QCOMPARE(browser.position(), 29);
  // The ends do not wrap; the first stack of 8 opens at 4 (5 / 8).
  browser.setPosition(39);
  QVERIFY(!browser.findChild<QToolButton*>("nextSlice")->isEnabled());
  QTest::keyClick(browser.area(), Qt::Key_Right);
  QCOMPARE(browser.position(), 39);
  browser.chooseStack(0);
  QCOMPARE(browser.findChild<QLabel*>("sliceCounter")->text(), QString("5 / 8"));
}

DicomViewer* ImagingScreenTest::openDicom(AppModel& model, std::unique_ptr<ImagingScreen>& view,
                                          const QString& study) {
  model.setSelection(SidebarItem::imaging);
  model.setImagingStudyID(study);
  model.setImagingMode(QString("dicom"));
  view = screen(model);
  // The detail may replace its viewer while the study settles (a reload of the library): the
  // viewer is looked up again at every turn, never kept across one.
  DicomViewer* viewer = nullptr;
  const bool shown = QTest::qWaitFor(
      [&] {
        viewer = qobject_cast<DicomViewer*>(view->detail()->content());
        return viewer && (viewer->pixels() || viewer->error());
      },
      30000);
  return shown ? viewer : nullptr;
}

// The models of other tests open this library too. What they change in its database reaches
// model_ through its watcher as a reload, which puts back the library's own studies over a test's:
// the reload is made here, before a test sets its studies, and none is left to land later.
bool ImagingScreenTest::catchUp() {
  return AppFixture::writeAndReload(*model_, [](Database&) {});
}

void ImagingScreenTest::dicomViewerWindowsThePhantom() {
  std::unique_ptr<ImagingScreen> view;
  DicomViewer* viewer = openDicom(*model_, view, "CT disc");
  QVERIFY(viewer);
  // The middle image, the stored window, and known grey levels: air black, -22 HU below the
  // 40 / 400 window's middle, 478 HU and above white.
  QCOMPARE(viewer->index(), 2);
  QCOMPARE(viewer->preset(), QString("stored"));
  QCOMPARE(viewer->center(), 40.0);
  QCOMPARE(viewer->windowWidth(), 400.0);
  QCOMPARE(qGray(viewer->picture().pixel(0, 0)), 0);
  QCOMPARE(qGray(viewer->picture().pixel(2, 0)), 88);
  QCOMPARE(qGray(viewer->picture().pixel(3, 0)), 255);
  QTRY_VERIFY(!viewer->compact());
  QVERIFY(find<QWidget>(viewer, "dicomDetails")->isVisible());

  // Presets: the lung window from the menu; a drag makes it a hand-set window that stays on the
  // next image.
  auto* menu = find<QComboBox>(viewer, "windowMenu");
  QCOMPARE(menu->count(), 9);
  viewer->choosePreset("ct-lung");
  QCOMPARE(viewer->center(), -600.0);
  QCOMPARE(find<QLabel>(viewer, "windowReadout")->text(), QStringLiteral("L -600 \u00B7 W 1500"));
  auto* canvas = find<DicomCanvas>(viewer, "dicomCanvas");
  QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(50, 50));
  QTest::mouseMove(canvas, QPoint(50 + canvas->width() / 10, 50));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(50 + canvas->width() / 10, 50));
  QCOMPARE(viewer->preset(), QString("custom"));
  QVERIFY(viewer->windowWidth() > 1500);
  QCOMPARE(menu->itemText(menu->count() - 1), QString("Adjusted by hand"));
  const double handSet = viewer->windowWidth();
  QTest::keyClick(canvas, Qt::Key_Down);
  QTRY_COMPARE(viewer->file()->url.filename().string(), std::string("IM4"));
  QTRY_VERIFY(viewer->pixels() && viewer->pixels()->values.front() == -1021);
  QCOMPARE(viewer->windowWidth(), handSet);

  // Keys: invert, zoom, fit, reset back to the stored window.
  const int grey = qGray(viewer->picture().pixel(0, 0));
  QTest::keyClick(canvas, Qt::Key_I);
  QVERIFY(viewer->inverted());
  QCOMPARE(qGray(viewer->picture().pixel(0, 0)), 255 - grey);
  QTest::keyClick(canvas, Qt::Key_Plus);
  QCOMPARE(viewer->zoom(), 1.25);
  QTest::keyClick(canvas, Qt::Key_R);
  QCOMPARE(viewer->preset(), QString("stored"));
  QVERIFY(!viewer->inverted());
  QCOMPARE(viewer->zoom(), 1.0);

  // The wheel pages (one notch back towards the first image) and zooms with Ctrl.
  QWheelEvent notch(QPointF(20, 20), canvas->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(canvas, &notch);
  QCOMPARE(viewer->index(), 2);
  QWheelEvent zoom(QPointF(20, 20), canvas->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120),
                   Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(canvas, &zoom);
  QVERIFY(viewer->zoom() > 1);
  // Not while a sheet is up: the event goes on to others.
  model_->setShowPalette(true);
  QWheelEvent ignored(QPointF(20, 20), canvas->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(canvas, &ignored);
  QVERIFY(!ignored.isAccepted());
  QCOMPARE(viewer->index(), 2);
  model_->setShowPalette(false);

  // Narrower than 820: the compact layout has no side panel.
  view->resize(1000, 700);
  QTRY_VERIFY(viewer->compact());
  QVERIFY(!find<QWidget>(viewer, "dicomDetails")->isVisible());
}

void ImagingScreenTest::dicomViewerLaunchOptions_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("series");
  QTest::addColumn<QString>("preset");
  QTest::addColumn<double>("center");
  QTest::newRow("most files by default") << QStringList{} << 1 << "stored" << 40.0;
  QTest::newRow("first series and window")
      << QStringList{"-dicomSeries", "0", "-dicomWindow", "100,,900"} << 0 << "custom" << 100.0;
  QTest::newRow("out of range, one number")
      << QStringList{"-dicomSeries", "7", "-dicomWindow", "100"} << 1 << "stored" << 40.0;
  QTest::newRow("zero width refused") << QStringList{"-dicomWindow", "100,0"} << 1 << "stored" << 40.0;
}

void ImagingScreenTest::dicomViewerLaunchOptions() {
  QFETCH(QStringList, arguments);
  QFETCH(int, series);
  QFETCH(QString, preset);
  QFETCH(double, center);
  writePhantom(fixture_->root() / "Two series" / "CD", 2, "1.2.7", "7");
  writePhantom(fixture_->root() / "Two series" / "CD2", 3, "1.2.8", "8");
  auto model = fixture_->model(arguments);
  QVERIFY(AppFixture::settle(*model));
  ImagingStudy two;
  two.id = "Two series";
  two.path = "Two series";
  two.dicomSeries = {{7, "a", "CT", 2}, {8, "b", "CT", 3}};
  model->setStudies({two});
  std::unique_ptr<ImagingScreen> view;
  DicomViewer* viewer = openDicom(*model, view, "Two series");
  QVERIFY(viewer);
  QCOMPARE(viewer->series().size(), std::size_t(2));
  QCOMPARE(viewer->current(), &viewer->series()[static_cast<std::size_t>(series)]);
  QCOMPARE(viewer->preset(), preset);
  QCOMPARE(viewer->center(), center);
  // Another series opens at its middle with zoom back to 1; the window option applies to it too.
  viewer->setZoom(3);
  viewer->chooseSeries(1 - series);
  QCOMPARE(viewer->zoom(), 1.0);
  QCOMPARE(viewer->index(), static_cast<int>(viewer->current()->files.size()) / 2);
  QTRY_COMPARE(viewer->preset(), preset);
  view.reset();
}

void ImagingScreenTest::dicomViewerWithoutImages() {
  fs::create_directories(fixture_->root() / "Dose only");
  fixtures::writeBytes(fixture_->root() / "Dose only" / "dose.dcm",
                       fixtures::part10(fixtures::kExplicitLittleUID, fixtures::DicomElements()));
  ImagingStudy dose;
  dose.id = "Dose only";
  dose.path = "Dose only";
  dose.dicomSeries = {{1, "Dose", "SR", 1}};
  QVERIFY(catchUp());
  model_->setStudies({dose});
  std::unique_ptr<ImagingScreen> view;
  DicomViewer* viewer = openDicom(*model_, view, "Dose only");
  QVERIFY(viewer);
  QCOMPARE(viewer->error().value_or("no error"),
           QString("No DICOM images were found in this study's folder."));
  QVERIFY(!find<QLabel>(viewer, "readingDisc")->isVisible());
  model_->setStudies(studies_);
}

void ImagingScreenTest::radiographCompareAndReadout() {
  auto model = fixture_->model({"-xrayCompare", "YES"});
  QVERIFY(AppFixture::settle(*model));
  model->setStudies(studies_);
  model->setImagingStudyID(QString("XR disc"));
  auto view = screen(*model);
  auto* viewer = qobject_cast<RadiographViewer*>(view->detail()->content());
  QVERIFY(viewer);
  // Sides found by name: the left knee in the first pane, the right one in the second; the list
  // narrows while comparing.
  QTRY_VERIFY(viewer->comparing());
  QCOMPARE(viewer->left(), 2);
  QCOMPARE(viewer->right(), 1);
  QVERIFY(model->imagingCompact());
  QCOMPARE(view->list()->maximumWidth(), 176);
  QTRY_COMPARE(viewer->metadata("XR disc/Views/knee left.png"),
               QStringLiteral("40 \u00D7 30 px \u00B7 DICOM window C -600 / W 1500"));
  QCOMPARE(viewer->metadata("XR disc/Views/chest.png"), QString());

  // Keys step only their own pane and wrap; "i" inverts both; Reset clears it.
  viewer->handleKey(CanvasKey::next, 1);
  QCOMPARE(viewer->right(), 2);
  viewer->handleKey(CanvasKey::next, 1);
  QCOMPARE(viewer->right(), 0);
  QCOMPARE(viewer->left(), 2);
  viewer->handleKey(CanvasKey::invert, 1);
  QVERIFY(viewer->inverted());
  QVERIFY(viewer->canvas(0)->adjustments().invert && viewer->canvas(1)->adjustments().invert);
  viewer->adjust(2, 2);
  QCOMPARE(viewer->brightness(), 0.5);
  QCOMPARE(viewer->contrast(), 3.0);
  viewer->setFlipped(1, true);
  QVERIFY(viewer->canvas(1)->isMirrored());
  QVERIFY(viewer->canReset());
  const int before = viewer->command().id;
  viewer->reset();
  QCOMPARE(viewer->command().id, before + 1);
  QCOMPARE(viewer->command().pane, std::nullopt);
  QVERIFY(!viewer->inverted() && !viewer->flipped(1) && viewer->brightness() == 0);

  // Pane 1 active: a thumbnail click and Preview go to it; Compare off gives pane 0 back and the
  // full list.
  emit viewer->canvas(1)->activated();
  QCOMPARE(viewer->activePane(), 1);
  viewer->select(0);
  QCOMPARE(viewer->right(), 0);
  QCOMPARE(viewer->left(), 2);
  QList<QUrl> opened;
  Imaging::desktopOpener() = [&](const QUrl& url) {
    opened << url;
    return true;
  };
  viewer->openInPreview();
  QCOMPARE(opened.size(), 1);
  QVERIFY(opened[0].toLocalFile().endsWith("chest.png"));
  Imaging::desktopOpener() = [](const QUrl&) { return true; };
  viewer->setCompare(false);
  QCOMPARE(viewer->activePane(), 0);
  QVERIFY(!model->imagingCompact());
  QCOMPARE(viewer->command().pane, std::optional<int>(0));
  // Leaving the study clears the compact layout.
  viewer->setCompare(true);
  QVERIFY(model->imagingCompact());
  model->setImagingStudyID(QString("MR disc"));
  QTRY_VERIFY(!model->imagingCompact());
}

void ImagingScreenTest::radiographToolbarFits_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<bool>("compare");
  // The Imaging screen's width in windows from 1440 px down to 1100 px and a little below, beside
  // the sidebar or without it; comparing narrows the list and leaves the viewer more room.
  for (const int width : {1440, 1100, 1000, 900, 860, 820})
    for (const bool compare : {false, true})
      QTest::addRow("%d%s", width, compare ? " comparing" : "") << width << compare;
}

// No toolbar button of the X-ray viewer is given less than it needs, so none has its label cut
// short ("I…t" for Invert): the toolbar gives up labels and room before that.
void ImagingScreenTest::radiographToolbarFits() {
  QFETCH(int, width);
  QFETCH(bool, compare);
  QVERIFY(catchUp());
  model_->setStudies(studies_);
  model_->setImagingStudyID(QString("XR disc"));
  auto view = screen(*model_);
  auto* viewer = qobject_cast<RadiographViewer*>(view->detail()->content());
  QVERIFY(viewer);
  viewer->setCompare(compare);
  view->resize(width, 700);
  QVERIFY(testing::settleLayout(*view));
  auto* toolbar = find<QWidget>(viewer, "radiographToolbar");
  QVERIFY(toolbar);
  QStringList shown;
  for (auto* button : toolbar->findChildren<QToolButton*>()) {
    if (!button->isVisible()) continue;
    shown << button->objectName();
    QVERIFY2(button->width() >= button->sizeHint().width(),
             qPrintable(QStringLiteral("%1: %2 of %3 px, toolbar %4 of %5 px")
                            .arg(button->objectName())
                            .arg(button->width())
                            .arg(button->sizeHint().width())
                            .arg(toolbar->width())
                            .arg(toolbar->sizeHint().width())));
  }
  QCOMPARE(shown.size(), 8);
  // Labels where there is room for them.
  if (width >= 1440)
    QCOMPARE(find<QToolButton>(toolbar, "invert")->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  viewer->setCompare(false);
  model_->setImagingStudyID(std::nullopt);
}

void ImagingScreenTest::snapshots() {
  QVERIFY(catchUp());
  model_->setStudies(studies_);
  for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
    Palettes::apply(appearance);
    std::unique_ptr<ImagingScreen> view;
    DicomViewer* viewer = openDicom(*model_, view, "CT disc");
    QVERIFY(viewer);
    QVERIFY(view->grab().save(snapshotDir() + "/imaging-dicom-" +
                              (appearance == Appearance::light ? "light" : "dark") + ".png"));
  }
  Palettes::apply(Appearance::light);
}

QTEST_MAIN(ImagingScreenTest)
#include "imaging_screen_test.moc"
