// Thumbnails: decoded at the size asked for, one cache entry per file and size, nothing cached for
// a file that is no picture, a bounded cache, requests dropped when the view moves on (another
// file, hidden, scrolled out of sight) before anything is decoded.

#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include "kit/thumbnail.h"

using namespace orvane::app;

namespace {

// Runs the thumbnail decoder, cache, loader and widget against small pictures written to a
// temporary folder. Decoding and the cache are first checked on their own; then widgets share one
// loader per test, and its counters (queued, decodes, cache size) show what was asked for and what
// was really decoded. Pausing the loader holds requests in the queue, so a test can change the
// view before anything is decoded. The loader is declared before the widgets that point to it, so
// it is destroyed after them.
QString picture(const QTemporaryDir& dir, const QString& name, QSize size, QColor colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  const QString path = dir.filePath(name);
  image.save(path);
  return path;
}

}  // namespace

// Each slot builds its own loader or cache, so the exact counts it compares start from zero
// whatever ran before.
class ThumbnailTest : public QObject {
  Q_OBJECT

 private slots:
  void decodeAtTheAskedSize_data();
  void decodeAtTheAskedSize();
  void cacheIsBounded();
  void eachSizeDecodedOnceAndCached();
  void notAPictureShowsTheSymbolAndCachesNothing();
  void anotherFileDropsTheWaitingRequest();
  void scrolledAwayRequestsAreDropped();
};

void ThumbnailTest::decodeAtTheAskedSize_data() {
  QTest::addColumn<QSize>("source");
  QTest::addColumn<double>("maxPixel");
  QTest::addColumn<QSize>("decoded");
  QTest::newRow("wide, scaled down") << QSize(800, 400) << 160.0 << QSize(160, 80);
  // The limit applies to the longer side and its fraction is dropped: 240.5 gives a height of 240,
  // and 300 x 240 / 900 a width of 80.
  QTest::newRow("tall, scaled down") << QSize(300, 900) << 240.5 << QSize(80, 240);
  QTest::newRow("smaller than asked") << QSize(100, 50) << 400.0 << QSize(100, 50);
  // A default QSize is invalid, which tells the test to expect a null image.
  QTest::newRow("not finite") << QSize(100, 50) << std::numeric_limits<double>::infinity() << QSize();
  QTest::newRow("not positive") << QSize(100, 50) << 0.0 << QSize();
}

void ThumbnailTest::decodeAtTheAskedSize() {
  QFETCH(QSize, source);
  QFETCH(double, maxPixel);
  QFETCH(QSize, decoded);
  QTemporaryDir dir;
  for (const char* suffix : {".png", ".jpg"}) {
    const QString path = picture(dir, QStringLiteral("p") + suffix, source, Qt::darkCyan);
    const QImage image = ThumbnailLoader::decode(path, maxPixel);
    if (decoded.isValid()) {
      QCOMPARE(image.size(), decoded);
    } else {
      QVERIFY(image.isNull());
    }
  }
}

void ThumbnailTest::cacheIsBounded() {
  // Two limits: 3 entries and 1,048,576 bytes. A small picture takes 10 x 10 x 4 = 400 bytes, so
  // at first only the entry count matters.
  ThumbnailCache cache(3, 1u << 20);
  QImage small(10, 10, QImage::Format_RGB32);
  for (const char* key : {"a", "b", "c"}) cache.insert(key, small);
  QVERIFY(cache.find("a"));  // "a" is now the most recently used
  cache.insert("d", small);
  QCOMPARE(cache.size(), 3u);
  QVERIFY(!cache.find("b"));
  QVERIFY(cache.find("a") && cache.find("c") && cache.find("d"));
  // The byte limit drops old entries as well.
  QImage large(400, 400, QImage::Format_RGB32);  // 640,000 bytes
  cache.insert("big1", large);
  // Two large pictures need 1,280,000 bytes, over the limit although the count would allow them,
  // so the older one must go; one alone fits.
  cache.insert("big2", large);
  QVERIFY(cache.bytes() <= (1u << 20));
  QVERIFY(cache.find("big2"));
  QVERIFY(!cache.find("big1"));
}

void ThumbnailTest::eachSizeDecodedOnceAndCached() {
  QTemporaryDir dir;
  const QString path = picture(dir, "scan.png", {640, 480}, Qt::red);
  ThumbnailLoader loader(2);
  Thumbnail small(nullptr, &loader), large(nullptr, &loader), again(nullptr, &loader);
  small.setSource(path, 160);
  large.setSource(path, 240);
  for (Thumbnail* view : {&small, &large}) {
    view->resize(96, 96);
    view->show();
  }
  QTRY_VERIFY(!small.image().isNull() && !large.image().isNull());
  QCOMPARE(small.image().size(), QSize(160, 120));
  QCOMPARE(large.image().size(), QSize(240, 180));
  QCOMPARE(loader.decodes(), 2);
  QCOMPARE(loader.cache().size(), 2u);
  // The same file at the same size comes from the cache.
  again.setSource(path, 160.9);
  again.resize(96, 96);
  again.show();
  QTRY_VERIFY(!again.image().isNull());
  QCOMPARE(loader.decodes(), 2);
}

void ThumbnailTest::notAPictureShowsTheSymbolAndCachesNothing() {
  QTemporaryDir dir;
  QFile text(dir.filePath("notes.png"));
  QVERIFY(text.open(QIODevice::WriteOnly));
  text.write("not a picture at all");
  text.close();
  ThumbnailLoader loader(1);
  Thumbnail view(nullptr, &loader);
  QSignalSpy changed(&view, &Thumbnail::imageChanged);
  view.setSource(text.fileName(), 160);
  view.resize(80, 80);
  view.show();
  // A failed decode is announced once too, so the view can stop waiting; it also counts as a
  // decode.
  QTRY_COMPARE(changed.count(), 1);
  QVERIFY(view.image().isNull());
  QCOMPARE(loader.cache().size(), 0u);
  // No file at all: nothing is asked for.
  view.setSource(std::nullopt, 160);
  QVERIFY(!view.loading());
  QCOMPARE(loader.decodes(), 1);
  const QImage shown = view.grab().toImage();
  QCOMPARE(shown.pixelColor(2, 2), QColor(Qt::black));
}

void ThumbnailTest::anotherFileDropsTheWaitingRequest() {
  QTemporaryDir dir;
  const QString red = picture(dir, "red.png", {200, 200}, Qt::red);
  const QString blue = picture(dir, "blue.png", {200, 200}, Qt::blue);
  ThumbnailLoader loader(1);
  loader.setPaused(true);
  Thumbnail view(nullptr, &loader);
  view.resize(64, 64);
  view.setSource(red, 160);
  view.show();
  QTRY_COMPARE(loader.queued(), 1u);
  view.setSource(blue, 160);
  view.repaint();
  // Still one: the request for the blue file took the place of the red one rather than joining it.
  QCOMPARE(loader.queued(), 1u);
  loader.setPaused(false);
  QTRY_VERIFY(!view.image().isNull());
  QCOMPARE(view.image().pixelColor(0, 0), QColor(Qt::blue));
  QCOMPARE(loader.decodes(), 1);
  QVERIFY(!loader.cache().find(ThumbnailLoader::key(red, 160)));

  // Hidden before its turn: dropped too.
  view.setSource(red, 100);
  // Paused before the repaint, so that the new request stays in the queue to be counted; repaint()
  // paints at once, without a turn of the event loop.
  loader.setPaused(true);
  view.repaint();
  QCOMPARE(loader.queued(), 1u);
  view.hide();
  QCOMPARE(loader.queued(), 0u);
}

void ThumbnailTest::scrolledAwayRequestsAreDropped() {
  QTemporaryDir dir;
  ThumbnailLoader loader(2);
  loader.setPaused(true);
  QScrollArea area;
  auto* list = new QWidget;
  auto* column = new QVBoxLayout(list);
  // With no gaps or margins the rows lie exactly 100 pixels apart, so a view 300 pixels high can
  // touch at most 4 of the 30, wherever it is scrolled.
  column->setSpacing(0);
  column->setContentsMargins(0, 0, 0, 0);
  std::vector<Thumbnail*> views;
  for (int n = 0; n < 30; ++n) {
    auto* view = new Thumbnail(list, &loader);
    view->setFixedSize(100, 100);
    view->setSource(
        picture(dir, QStringLiteral("%1.png").arg(n), {300, 300}, QColor::fromHsv(n * 12, 200, 200)), 100);
    column->addWidget(view);
    views.push_back(view);
  }
  area.setWidget(list);
  area.resize(140, 300);
  area.show();
  QVERIFY(QTest::qWaitForWindowExposed(&area));
  // Only what is on view asks for a picture.
  QTRY_VERIFY(loader.queued() > 0);
  const std::size_t onView = loader.queued();
  QVERIFY(onView <= 4);
  area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
  QTRY_VERIFY(views.back()->loading() && !views.front()->loading());
  QCOMPARE(loader.queued(), onView);  // the first ones were dropped, the last ones asked
  loader.setPaused(false);
  QTRY_VERIFY(!views.back()->image().isNull());
  // Only as many decodes as rows on view: the requests dropped by scrolling never reached the
  // decoder.
  QTRY_COMPARE(loader.decodes(), static_cast<int>(onView));
  QVERIFY(views.front()->image().isNull());
  QVERIFY(!views.front()->loading());
}

QTEST_MAIN(ThumbnailTest)
#include "thumbnail_test.moc"
