// The image canvas: its zoom and pan arithmetic and limits, the adjustment tables, the decoder's
// size refusal and cache, the rendering queue's last-request-wins rule, commands, keys and mouse,
// and the zoomable page image with its zoom bar.

#include <array>
#include <cstdint>
#include <filesystem>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QToolButton>
#include <QVariantAnimation>
#include <QtTest>

#include "kit/image_canvas.h"
#include "kit/palette.h"
#include "kit/zoomable_page_image.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/settle.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_folder.h"

using namespace orvane::app;
using orvane::fixtures::TempFolder;
using Kind = CanvasCommand::Kind;
using orvane::app::testing::settleLayout;
using orvane::app::testing::snapshotDir;

namespace {

const QString dash = QString(QChar(0x2014));

std::uint32_t crc32(const QByteArray& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void appendBigEndian(QByteArray& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.append(char((value >> shift) & 0xff));
}

void appendChunk(QByteArray& out, const char* type, const QByteArray& data) {
  appendBigEndian(out, std::uint32_t(data.size()));
  const QByteArray body = QByteArray(type) + data;
  out.append(body);
  appendBigEndian(out, crc32(body));
}

// A well-formed PNG header that claims width x height RGB pixels, followed by a token of data.
QByteArray pngClaiming(std::uint32_t width, std::uint32_t height) {
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  QByteArray header;
  appendBigEndian(header, width);
  appendBigEndian(header, height);
  header.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", QByteArray::fromHex("789c030000000001"));
  appendChunk(png, "IEND", {});
  return png;
}

// A scanned letter: white paper with a heading, lines of text and a table.
QImage pageImage(int width, int height) {
  QImage page(width, height, QImage::Format_RGB32);
  page.fill(QColor(0xfb, 0xfa, 0xf6));
  QPainter p(&page);
  p.setRenderHint(QPainter::Antialiasing);
  QFont font("DejaVu Sans");
  font.setPixelSize(std::max(1, height / 40));
  font.setBold(true);
  p.setFont(font);
  p.setPen(QColor(0x22, 0x22, 0x30));
  const int margin = width / 12;
  int y = height / 10;
  p.drawText(margin, y, "Riverside Clinic - Laboratory Report");
  font.setBold(false);
  font.setPixelSize(std::max(1, height / 60));
  p.setFont(font);
  y += height / 25;
  for (const char* line :
       {"Patient: Alex Example", "Collected: 14 March 2024, 08:20", "Requested by: Dr. R. Moreau", ""}) {
    p.drawText(margin, y, line);
    y += height / 40;
  }
  const QStringList rows{"Test|Result|Unit|Reference", "Haemoglobin|13.9|g/dL|12.0-16.0",
                         "Ferritin|48|ug/L|30-400", "TSH|2.1|mIU/L|0.4-4.0", "HbA1c|5.4|%|4.0-5.6"};
  const int col = (width - 2 * margin) / 4;
  for (int r = 0; r < rows.size(); ++r) {
    const QStringList cells = rows[r].split('|');
    for (int c = 0; c < cells.size(); ++c) p.drawText(margin + c * col, y, cells[c]);
    p.drawLine(margin, y + height / 120, width - margin, y + height / 120);
    y += height / 35;
  }
  y += height / 30;
  for (int i = 0; i < 16; ++i) {
    p.drawText(
        margin, y,
        i % 4 == 0 ? "Comments:" : "Within the reference range. Ferritin has risen since the last sample.");
    y += height / 40;
  }
  p.setPen(QColor(0x30, 0x50, 0x90));
  p.drawEllipse(QPoint(width - margin - 60, height - margin - 40), 50, 30);
  return page;
}

QString savePicture(const TempFolder& folder, const char* name, const QImage& image) {
  const QString path = QString::fromStdString((folder / name).string());
  if (!image.save(path)) qFatal("could not write %s", name);
  return path;
}

// Shows a canvas at a size and waits for its first picture (or for the file to give none).
bool showPicture(ImageCanvas& canvas, const QString& path, QSize size = QSize(400, 300)) {
  canvas.resize(size);
  canvas.show();
  if (!QTest::qWaitForWindowExposed(&canvas)) return false;
  QSignalSpy rendered(&canvas, &ImageCanvas::rendered);
  canvas.setUrl(QUrl::fromLocalFile(path));
  return rendered.wait(30000);
}

// No zoom or mirroring animation is under way.
bool stillCanvas(ImageCanvas& canvas) {
  const auto* animation = canvas.findChild<QVariantAnimation*>();
  return !animation || animation->state() == QAbstractAnimation::Stopped;
}

// A transform for a picture in a view at a backing scale, laid out once.
CanvasTransform laidOut(QSizeF image, QSizeF view, double backing) {
  CanvasTransform t;
  t.imageSize = image;
  t.viewSize = view;
  t.backing = backing;
  t.apply();
  return t;
}

}  // namespace

class ImageCanvasTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { ImageDecoder::clearCache(); }

  void fitAndLimits_data();
  void fitAndLimits();
  void zoomKeepsTheAnchoredPoint();
  void panIsClamped();
  void toggleFit();
  void noPicture();
  void lookupTables_data();
  void lookupTables();
  void adjustmentsOnAPicture();
  void oversizedHeaderIsRefused();
  void decodeCache();
  void orientationIsApplied();
  void canvasRendersAndKeepsZoomForAdjustments();
  void lastRenderingWins();
  void commands();
  void keysAndMouse();
  void zoomableImage();
  void snapshots_data();
  void snapshots();
};

void ImageCanvasTest::fitAndLimits_data() {
  QTest::addColumn<QSizeF>("image");
  QTest::addColumn<double>("backing");
  QTest::addColumn<double>("fit");
  QTest::addColumn<QString>("fitText");
  QTest::addColumn<Kind>("kind");
  QTest::addColumn<double>("scale");
  QTest::addColumn<QString>("text");
  // 1000 x 800 points of view throughout.
  QTest::newRow("small picture enlarged, zoom in capped at 800%")
      << QSizeF(100, 50) << 2.0 << 10.0 << "Fit 2000%" << Kind::zoomIn << 4.0 << "800%";
  QTest::newRow("large picture, actual size")
      << QSizeF(4000, 3000) << 2.0 << 0.25 << "Fit 50%" << Kind::actual << 0.5 << "100%";
  QTest::newRow("large picture, zoom in")
      << QSizeF(4000, 3000) << 2.0 << 0.25 << "Fit 50%" << Kind::zoomIn << 0.35 << "70%";
  QTest::newRow("large picture, zoom out")
      << QSizeF(4000, 3000) << 2.0 << 0.25 << "Fit 50%" << Kind::zoomOut << 0.25 / 1.4 << "36%";
  QTest::newRow("one to one display")
      << QSizeF(2000, 1600) << 1.0 << 0.5 << "Fit 50%" << Kind::actual << 1.0 << "100%";
  QTest::newRow("fit while fitted") << QSizeF(2000, 1600) << 1.0 << 0.5 << "Fit 50%" << Kind::fit << 0.5
                                    << "Fit 50%";
}

void ImageCanvasTest::fitAndLimits() {
  QFETCH(QSizeF, image);
  QFETCH(double, backing);
  QFETCH(double, fit);
  QFETCH(QString, fitText);
  QFETCH(Kind, kind);
  QFETCH(double, scale);
  QFETCH(QString, text);
  CanvasTransform t = laidOut(image, QSizeF(1000, 800), backing);
  QCOMPARE(t.fitScale(), fit);
  QCOMPARE(t.scale, fit);
  QCOMPARE(t.zoomText(), fitText);
  t.perform(kind);
  QCOMPARE(t.apply().value(), text);
  QVERIFY(qFuzzyCompare(t.scale, scale));

  // The floor is half the fit scale, the ceiling 800 %, however far one zooms.
  for (int i = 0; i < 30; ++i) t.zoomTo(t.scale / 1.4, t.viewCentre());
  QVERIFY(qFuzzyCompare(t.scale, std::min(fit * 0.5, 8 / backing)));
  for (int i = 0; i < 30; ++i) t.zoomTo(t.scale * 1.4, t.viewCentre());
  QCOMPARE(t.scale, 8 / backing);
  QVERIFY(!t.zoomTo(t.scale * 1.4, t.viewCentre()));  // nothing changes at the ceiling
}

void ImageCanvasTest::zoomKeepsTheAnchoredPoint() {
  CanvasTransform t = laidOut(QSizeF(4000, 3000), QSizeF(1000, 800), 1);
  const QPointF anchor(730, 210);
  const QPointF underAnchor = t.matrix().inverted().map(anchor);
  QVERIFY(t.zoomTo(0.9, anchor));
  t.apply();
  QVERIFY(!t.isFit);
  const QPointF after = t.matrix().map(underAnchor);
  QVERIFY(std::abs(after.x() - anchor.x()) < 1e-6 && std::abs(after.y() - anchor.y()) < 1e-6);

  // Mirroring flips around the picture's centre and leaves the zoom text alone.
  const QString text = t.zoomText();
  t.mirrored = true;
  QCOMPARE(t.apply().value(), text);
  const QPointF centre = t.viewCentre() + t.offset;
  QCOMPARE(t.matrix().map(QPointF(2000, 1500)), centre);
  QVERIFY(t.matrix().map(QPointF(0, 1500)).x() > centre.x());
}

void ImageCanvasTest::panIsClamped() {
  CanvasTransform t = laidOut(QSizeF(4000, 3000), QSizeF(1000, 800), 1);
  t.zoomTo(1, t.viewCentre());
  t.offset = QPointF(1e6, -1e6);
  t.apply();
  // 60 points of the picture stay in view on either side.
  QCOMPARE(t.offset, QPointF((4000 + 1000) * 0.5 - 60, -((3000 + 800) * 0.5 - 60)));
  const QRectF shown = t.matrix().mapRect(QRectF(0, 0, 4000, 3000));
  QCOMPARE(shown.left(), 1000 - 60.0);
  QCOMPARE(shown.bottom(), 60.0);

  // Picture and view together no wider than 120 points: the picture is centred.
  CanvasTransform tiny = laidOut(QSizeF(10, 10), QSizeF(100, 100), 1);
  tiny.isFit = false;
  tiny.scale = 0.5;
  tiny.offset = QPointF(30, -30);
  tiny.apply();
  QCOMPARE(tiny.offset, QPointF(0, 0));

  // A fitted picture re-fits in a new view size, with no pan.
  CanvasTransform fitted = laidOut(QSizeF(4000, 3000), QSizeF(1000, 800), 1);
  fitted.viewSize = QSizeF(400, 600);
  fitted.apply();
  QCOMPARE(fitted.scale, 0.1);
  QCOMPARE(fitted.offset, QPointF());
}

void ImageCanvasTest::toggleFit() {
  CanvasTransform t = laidOut(QSizeF(4000, 3000), QSizeF(1000, 800), 2);
  const QPointF click(200, 100);
  t.toggleFit(click);  // fitted: to actual size around the click
  QVERIFY(!t.isFit);
  QCOMPARE(t.scale, 0.5);
  t.toggleFit(click);  // at actual size: back to fit
  QVERIFY(t.isFit);
  t.apply();
  t.zoomTo(0.3, click);  // zoomed out below 98 % of actual size: to actual size again
  t.toggleFit(click);
  QVERIFY(!t.isFit);
  QCOMPARE(t.scale, 0.5);
}

void ImageCanvasTest::noPicture() {
  CanvasTransform t;
  t.viewSize = QSizeF(300, 200);
  QCOMPARE(t.apply().value(), dash);
  QCOMPARE(t.fitScale(), 1.0);
  CanvasTransform noView;
  noView.imageSize = QSizeF(10, 10);
  QVERIFY(!noView.apply().has_value());
}

void ImageCanvasTest::lookupTables_data() {
  QTest::addColumn<double>("brightness");
  QTest::addColumn<double>("contrast");
  QTest::addColumn<bool>("invert");
  QTest::addColumn<QList<int>>("at0_64_128_255");
  QTest::newRow("neutral") << 0.0 << 1.0 << false << QList<int>{0, 64, 128, 255};
  QTest::newRow("brighter") << 0.2 << 1.0 << false << QList<int>{51, 115, 179, 255};
  QTest::newRow("darker") << -0.5 << 1.0 << false << QList<int>{0, 0, 0, 128};
  QTest::newRow("more contrast") << 0.0 << 2.0 << false << QList<int>{0, 0, 129, 255};
  QTest::newRow("less contrast") << 0.0 << 0.5 << false << QList<int>{64, 96, 128, 191};
  QTest::newRow("inverted") << 0.0 << 1.0 << true << QList<int>{255, 191, 127, 0};
  QTest::newRow("brighter then inverted") << 0.2 << 1.0 << true << QList<int>{204, 140, 76, 0};
}

void ImageCanvasTest::lookupTables() {
  QFETCH(double, brightness);
  QFETCH(double, contrast);
  QFETCH(bool, invert);
  QFETCH(QList<int>, at0_64_128_255);
  const auto table = ImageAdjustments{brightness, contrast, invert}.lookupTable();
  const std::array<int, 4> inputs{0, 64, 128, 255};
  for (int i = 0; i < 4; ++i) QCOMPARE(int(table[inputs[i]]), at0_64_128_255[i]);
  // Monotonic: rising without inversion, falling with it.
  for (int i = 1; i < 256; ++i) QVERIFY(invert ? table[i] <= table[i - 1] : table[i] >= table[i - 1]);
}

void ImageCanvasTest::adjustmentsOnAPicture() {
  // Each channel goes through the table on its own; alpha is left alone.
  QImage source(2, 1, QImage::Format_ARGB32);
  source.setPixel(0, 0, qRgba(10, 128, 250, 255));
  source.setPixel(1, 0, qRgba(200, 100, 0, 128));
  const ImageAdjustments adjust{0.1, 1.5, true};
  const auto table = adjust.lookupTable();
  const QImage result = adjust.apply(source).convertToFormat(QImage::Format_ARGB32);
  QCOMPARE(result.pixel(0, 0), qRgba(table[10], table[128], table[250], 255));
  const QRgb translucent = result.pixel(1, 0);
  QCOMPARE(qAlpha(translucent), 128);
  QVERIFY(std::abs(qRed(translucent) - table[200]) <= 2);
  QVERIFY(std::abs(qGreen(translucent) - table[100]) <= 2);
  QVERIFY(std::abs(qBlue(translucent) - table[0]) <= 2);
  // Neutral adjustments hand back the very same picture, with no pass over it.
  QCOMPARE(ImageAdjustments{}.apply(source).cacheKey(), source.cacheKey());
}

void ImageCanvasTest::oversizedHeaderIsRefused() {
  TempFolder folder;
  QFile file(QString::fromStdString((folder / "huge.png").string()));
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(pngClaiming(100000, 100000));
  file.close();
  const ImageDecoder::Result result = ImageDecoder::decode(file.fileName());
  QVERIFY(result.image.isNull());
  QCOMPARE(result.refusal, "This picture is too large to show: it claims 100,000 × 100,000 pixels.");
  QVERIFY(!ImageDecoder::isCached(file.fileName()));

  // The canvas shows the sentence on its black ground and no zoom.
  ImageCanvas canvas;
  QVERIFY(showPicture(canvas, file.fileName()));
  QCOMPARE(canvas.message(), result.refusal);
  QVERIFY(canvas.shownImage().isNull());
  QCOMPARE(canvas.zoomText(), dash);

  // A header of an ordinary size is read as usual.
  const QString ok = savePicture(folder, "ok.png", pageImage(60, 80));
  QVERIFY(ImageDecoder::decode(ok).refusal.isEmpty());
  QCOMPARE(ImageDecoder::image(ok).size(), QSize(60, 80));
}

void ImageCanvasTest::decodeCache() {
  TempFolder folder;
  const QString path = savePicture(folder, "scan.png", pageImage(120, 160));
  QVERIFY(!ImageDecoder::isCached(path));
  const QImage first = ImageDecoder::image(path);
  QVERIFY(!first.isNull());
  QVERIFY(ImageDecoder::isCached(path));
  // A hit hands out the cached bitmap itself, even once the file is gone.
  QVERIFY(QFile::remove(path));
  const QImage second = ImageDecoder::load(path).result().image;
  QCOMPARE(second.cacheKey(), first.cacheKey());
  // Failures are not cached: the next request tries the file again.
  ImageDecoder::clearCache();
  QVERIFY(ImageDecoder::image(path).isNull());
  QVERIFY(!ImageDecoder::isCached(path));
  QFile broken(path);
  QVERIFY(broken.open(QIODevice::WriteOnly));
  broken.write("not a picture");
  broken.close();
  QVERIFY(ImageDecoder::image(path).isNull());
  QVERIFY(!ImageDecoder::isCached(path));
  QVERIFY(pageImage(30, 40).save(path, "PNG"));
  QCOMPARE(ImageDecoder::image(path).size(), QSize(30, 40));
}

void ImageCanvasTest::orientationIsApplied() {
  TempFolder folder;
  // Stored 64 x 32 with orientation 6 (turned a quarter): shown upright, 32 x 64.
  orvane::fixtures::writeImage(folder / "turned.jpg", {.width = 64, .height = 32, .orientation = 6});
  const QImage image = ImageDecoder::image(QString::fromStdString((folder / "turned.jpg").string()));
  QCOMPARE(image.size(), QSize(32, 64));
}

void ImageCanvasTest::canvasRendersAndKeepsZoomForAdjustments() {
  TempFolder folder;
  const QString a = savePicture(folder, "a.png", pageImage(800, 600));
  const QString b = savePicture(folder, "b.png", pageImage(800, 600));
  ImageCanvas canvas;
  QSignalSpy zoom(&canvas, &ImageCanvas::zoomChanged);
  QVERIFY(showPicture(canvas, a));
  QSignalSpy rendered(&canvas, &ImageCanvas::rendered);
  QCOMPARE(canvas.shownImage().size(), QSize(800, 600));
  QCOMPARE(canvas.zoomText(), "Fit 50%");
  QTRY_VERIFY(!zoom.isEmpty() && zoom.last().first().toString() == "Fit 50%");

  canvas.setCommand({1, Kind::zoomIn, std::nullopt});
  const CanvasTransform zoomed = canvas.canvasTransform();
  QCOMPARE(canvas.zoomText(), "70%");

  // An adjustment re-renders but leaves zoom and pan alone.
  const QRgb before = canvas.shownImage().pixel(0, 0);
  canvas.setAdjustments({0.0, 1.0, true});
  QVERIFY(rendered.wait(30000));
  QCOMPARE(canvas.shownImage().pixel(0, 0),
           qRgb(255 - qRed(before), 255 - qGreen(before), 255 - qBlue(before)));
  QCOMPARE(canvas.canvasTransform().scale, zoomed.scale);
  QVERIFY(!canvas.canvasTransform().isFit);

  // Another file re-fits although its size is the same.
  canvas.setUrl(QUrl::fromLocalFile(b));
  QVERIFY(rendered.wait(30000));
  QVERIFY(canvas.canvasTransform().isFit);
  QCOMPARE(canvas.zoomText(), "Fit 50%");

  // A file that cannot be decoded: nothing shown, the zoom text a dash, no message.
  canvas.setUrl(QUrl::fromLocalFile(QString::fromStdString(folder.writeFile("bad.png", "junk").string())));
  QVERIFY(rendered.wait(30000));
  QVERIFY(canvas.shownImage().isNull());
  QCOMPARE(canvas.zoomText(), dash);
  QVERIFY(canvas.message().isEmpty());
}

void ImageCanvasTest::lastRenderingWins() {
  TempFolder folder;
  const QString path = savePicture(folder, "grey.png", [] {
    QImage grey(400, 400, QImage::Format_RGB32);
    grey.fill(qRgb(100, 100, 100));
    return grey;
  }());
  ImageCanvas canvas;
  canvas.resize(200, 200);
  canvas.show();
  QList<int> shown;
  connect(&canvas, &ImageCanvas::rendered, &canvas,
          [&] { shown.append(qRed(canvas.shownImage().pixel(5, 5))); });
  canvas.setUrl(QUrl::fromLocalFile(path));
  // A slider dragged through many brightness values.
  for (int step = 1; step <= 40; ++step) canvas.setAdjustments({step * 0.01, 1.0, false});
  const int last = ImageAdjustments{0.40, 1.0, false}.lookupTable()[100];
  QTRY_VERIFY(!shown.isEmpty() && shown.last() == last);
  // One more request, made now: renderings run one at a time, in order, so once it lands no older
  // one can arrive after it.
  canvas.setAdjustments({0.41, 1.0, false});
  const int next = ImageAdjustments{0.41, 1.0, false}.lookupTable()[100];
  QTRY_VERIFY(shown.last() == next);
  // Only the newest request reaches the screen: the requests were all made before any result
  // could arrive, so every older rendering was skipped or dropped.
  QCOMPARE(shown, (QList<int>{last, next}));
}

void ImageCanvasTest::commands() {
  TempFolder folder;
  const QString path = savePicture(folder, "page.png", pageImage(800, 600));
  ImageCanvas active, inactive;
  inactive.setActive(false);
  for (ImageCanvas* canvas : {&active, &inactive}) QVERIFY(showPicture(*canvas, path));
  // The owner's initial command (id 0) is never carried out.
  active.setCommand({0, Kind::zoomIn, std::nullopt});
  QVERIFY(active.canvasTransform().isFit);

  struct Step {
    CanvasCommand command;
    QString activeText, inactiveText;
  };
  const Step steps[] = {
      {{1, Kind::zoomIn, 1}, "70%", "Fit 50%"},           // pane-targeted: the active one only
      {{1, Kind::zoomIn, 1}, "70%", "Fit 50%"},           // the same id again: ignored
      {{2, Kind::actual, std::nullopt}, "100%", "100%"},  // no pane: every canvas
      {{3, Kind::fit, 0}, "Fit 50%", "Fit 50%"},          // a pane-targeted fit reaches all
      {{4, Kind::zoomOut, std::nullopt}, "36%", "36%"},   //
      {{5, Kind::actual, 2}, "100%", "36%"},              //
  };
  for (const Step& step : steps) {
    active.setCommand(step.command);
    inactive.setCommand(step.command);
    QCOMPARE(active.zoomText(), step.activeText);
    QCOMPARE(inactive.zoomText(), step.inactiveText);
  }
}

void ImageCanvasTest::keysAndMouse() {
  TempFolder folder;
  const QString path = savePicture(folder, "page.png", pageImage(800, 600));
  ImageCanvas canvas;
  QVERIFY(showPicture(canvas, path));
  QSignalSpy keys(&canvas, &ImageCanvas::keyPressed);
  QSignalSpy activated(&canvas, &ImageCanvas::activated);
  QSignalSpy adjust(&canvas, &ImageCanvas::adjustRequested);

  // Dragging a fitted picture does nothing.
  QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(200, 150));
  QTest::mouseMove(&canvas, QPoint(260, 190));
  QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(260, 190));
  QCOMPARE(activated.count(), 1);
  QVERIFY(canvas.hasFocus() || !QApplication::focusWindow());
  QVERIFY(canvas.canvasTransform().isFit);
  QCOMPARE(canvas.canvasTransform().offset, QPointF());

  const struct {
    int key;
    QString text;
    QString zoom;
  } zoomKeys[] = {{Qt::Key_1, "1", "100%"},    {Qt::Key_F, "f", "Fit 50%"}, {Qt::Key_Plus, "+", "70%"},
                  {Qt::Key_Equal, "=", "98%"}, {Qt::Key_Minus, "-", "70%"}, {Qt::Key_0, "0", "Fit 50%"}};
  for (const auto& k : zoomKeys) {
    QTest::sendKeyEvent(QTest::Press, &canvas, Qt::Key(k.key), k.text, Qt::NoModifier);
    QCOMPARE(canvas.zoomText(), k.zoom);
  }
  QTest::keyClick(&canvas, Qt::Key_Right);
  QTest::keyClick(&canvas, Qt::Key_Down);
  QTest::keyClick(&canvas, Qt::Key_Left);
  QTest::keyClick(&canvas, Qt::Key_I);
  QCOMPARE(keys.count(), 4);
  QCOMPARE(keys.at(0).first().value<CanvasKey>(), CanvasKey::next);
  QCOMPARE(keys.at(1).first().value<CanvasKey>(), CanvasKey::next);
  QCOMPARE(keys.at(2).first().value<CanvasKey>(), CanvasKey::previous);
  QCOMPARE(keys.at(3).first().value<CanvasKey>(), CanvasKey::invert);

  // Double-click: actual size around the click, then fit again.
  QTest::mouseDClick(&canvas, Qt::LeftButton, {}, QPoint(100, 80));
  QCOMPARE(canvas.zoomText(), "100%");
  // Now zoomed in, a drag pans and the picture follows the pointer.
  const QPointF offset = canvas.canvasTransform().offset;
  QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(200, 150));
  QTest::mouseMove(&canvas, QPoint(230, 140));
  QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(230, 140));
  QCOMPARE(canvas.canvasTransform().offset, offset + QPointF(30, -10));
  QTest::mouseDClick(&canvas, Qt::LeftButton, {}, QPoint(100, 80));
  QCOMPARE(canvas.zoomText(), "Fit 50%");

  // A right drag upwards by 100 and rightwards by 100 asks for +0.3 brightness, +0.8 contrast.
  QTest::mousePress(&canvas, Qt::RightButton, {}, QPoint(100, 200));
  QMouseEvent move(QEvent::MouseMove, QPointF(200, 100), canvas.mapToGlobal(QPointF(200, 100)), Qt::NoButton,
                   Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(&canvas, &move);
  QCOMPARE(adjust.count(), 1);
  QVERIFY(qFuzzyCompare(adjust.first().at(0).toDouble(), 0.3));
  QVERIFY(qFuzzyCompare(adjust.first().at(1).toDouble(), 0.8));
  QVERIFY(canvas.canvasTransform().isFit);
}

void ImageCanvasTest::zoomableImage() {
  TempFolder folder;
  const QString path = savePicture(folder, "page.png", pageImage(800, 600));
  ZoomableImage view(QUrl::fromLocalFile(path));
  QCOMPARE(view.zoom(), "Fit");
  view.resize(400, 300);
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  QTRY_COMPARE(view.zoom(), "Fit 50%");
  auto* label = view.findChild<QLabel*>("zoomText");
  QCOMPARE(label->text(), "Fit 50%");
  QCOMPARE(view.accessibleName(), "Document image, Fit 50%. Scroll or pinch to zoom, drag to pan.");

  auto press = [&](const char* name) { view.findChild<QToolButton*>(name)->click(); };
  press("fit");
  QTest::qWait(20);  // proves that the zoom stays
  QCOMPARE(view.zoom(), "Fit 50%");
  press("actualSize");
  QTRY_COMPARE(view.zoom(), "100%");
  press("zoomIn");
  QTRY_COMPARE(view.zoom(), "140%");
  press("zoomOut");
  press("zoomOut");
  QTRY_COMPARE(view.zoom(), "71%");
  // The view does not take keyboard focus by itself.
  QVERIFY(!view.canvas()->hasFocus());

  // Another page image starts fitted with a fresh command count.
  view.setUrl(QUrl::fromLocalFile(savePicture(folder, "other.png", pageImage(400, 600))));
  QCOMPARE(view.zoom(), "Fit");
  QTRY_COMPARE(view.zoom(), "Fit 50%");
  press("zoomIn");
  QTRY_COMPARE(view.zoom(), "70%");

  // A page image that cannot be decoded: a dash, and the buttons change nothing.
  view.setUrl(QUrl::fromLocalFile(QString::fromStdString(folder.writeFile("bad.png", "junk").string())));
  QTRY_COMPARE(view.zoom(), dash);
  press("zoomIn");
  press("actualSize");
  QTest::qWait(20);  // proves that the zoom stays
  QCOMPARE(view.zoom(), dash);
}

void ImageCanvasTest::snapshots_data() {
  QTest::addColumn<bool>("dark");
  QTest::newRow("light") << false;
  QTest::newRow("dark") << true;
}

void ImageCanvasTest::snapshots() {
  QFETCH(bool, dark);
  Palettes::apply(dark ? Appearance::dark : Appearance::light);
  const QString suffix = dark ? "dark" : "light";
  TempFolder folder;
  const QString page = savePicture(folder, "page.png", pageImage(1700, 2200));
  const QString huge = QString::fromStdString((folder / "huge.png").string());
  QFile file(huge);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(pngClaiming(100000, 100000));
  file.close();

  const struct {
    const char* name;
    QString path;
    QList<Kind> commands;
  } shots[] = {{"fitted", page, {}},
               {"actual", page, {Kind::actual}},
               {"zoomed", page, {Kind::actual, Kind::zoomIn, Kind::zoomIn}},
               {"refused", huge, {}}};
  for (const auto& shot : shots) {
    ZoomableImage view(QUrl::fromLocalFile(shot.path));
    view.resize(640, 520);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY(view.zoom().endsWith('%') || !view.canvas()->message().isEmpty());
    for (Kind kind : shot.commands) {
      const char* button = kind == Kind::actual ? "actualSize" : "zoomIn";
      view.findChild<QToolButton*>(button)->click();
    }
    QVERIFY(settleLayout(view, [&] { return stillCanvas(*view.canvas()); }));
    QVERIFY(view.grab().save(snapshotDir() + "/zoomable-image-" + shot.name + "-" + suffix + ".png"));
  }

  // A radiograph-like picture with adjustments, mirrored, in a bare canvas.
  ImageCanvas canvas;
  QVERIFY(showPicture(canvas, page, QSize(480, 360)));
  QSignalSpy rendered(&canvas, &ImageCanvas::rendered);
  canvas.setAdjustments({0.1, 1.6, true});
  canvas.setMirrored(true);
  QVERIFY(rendered.wait(30000));
  QVERIFY(settleLayout(canvas, [&] { return stillCanvas(canvas); }));
  QVERIFY(canvas.grab().save(snapshotDir() + "/image-canvas-adjusted-" + suffix + ".png"));
}

QTEST_MAIN(ImageCanvasTest)
#include "image_canvas_test.moc"
