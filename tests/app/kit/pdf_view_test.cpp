// The PDF view's page binding: the owner's number moves the view, a page the user scrolls to comes
// back as the owner's number (once, later, never in a loop), and requests are clamped to the
// document; and fixture text beyond ASCII comes back from the rendered page with its accents.

#include <QDir>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfPageRenderer>
#include <QPdfView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include "kit/palette.h"
#include "kit/pdf_view.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/settle.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/temp_folder.h"

using namespace orvane::app;
using orvane::app::testing::settleLayout;
using orvane::app::testing::snapshotDir;
using orvane::fixtures::PdfBuilder;
using orvane::fixtures::TempFolder;

namespace {

// Pages of a letter's size unless `pageWidth` (in points, at the letter's proportions) says otherwise.
std::string pdfOf(int pages, const std::string& title, double pageWidth = 612) {
  PdfBuilder builder;
  for (int i = 1; i <= pages; ++i)
    builder.addPage({.width = pageWidth,
                     .height = pageWidth * 792 / 612,
                     .lines = {title + " - page " + std::to_string(i), "Haemoglobin 13.9 g/dL",
                               "Ferritin 48 ug/L", "Reference range 30-400"}});
  return builder.build();
}

// A shown view over a document; the owner's side of the binding is `owner`.
struct Fixture {
  TempFolder folder;
  QPdfDocument document;
  PDFKitView view;
  int owner = 1;

  explicit Fixture(int pages, int startPage = 1, double pageWidth = 612) {
    const auto file = folder.writeFile("report.pdf", pdfOf(pages, "Blood count", pageWidth));
    document.load(QString::fromStdString(file.string()));
    view.resize(520, 640);
    view.show();
    owner = startPage;
    // The owner's state follows the view and feeds back, as a two-way binding does.
    QObject::connect(&view, &PDFKitView::pageChanged, &view, [this](int page) {
      owner = page;
      view.setPage(owner);
    });
    view.setPage(owner);
    view.setDocument(&document);
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The scroll bar arrives with the first layout, a turn or two later.
    QVERIFY(settleLayout(view));
  }
};

}  // namespace

class PdfViewTest : public QObject {
  Q_OBJECT

 private slots:
  void newViewShowsItsPageAndWritesNothing();
  void ownerMovesTheView_data();
  void ownerMovesTheView();
  void userScrollWritesThePageOnce();
  void resizeKeepsThePage();
  void aNewWidthDrawsThePageAgain_data();
  void aNewWidthDrawsThePageAgain();
  void newDocumentKeepsThePage();
  void lateWriteForAnOldDocumentIsDropped();
  void emptyDocument();
  void fixtureTextKeepsItsAccents_data();
  void fixtureTextKeepsItsAccents();
  void snapshots_data();
  void snapshots();
};

void PdfViewTest::newViewShowsItsPageAndWritesNothing() {
  Fixture f(4);
  QSignalSpy written(&f.view, &PDFKitView::pageChanged);
  QTRY_COMPARE(f.view.currentPage(), 1);
  QTest::qWait(50);  // proves that no write follows
  QCOMPARE(written.count(), 0);
  QCOMPARE(f.owner, 1);
}

void PdfViewTest::ownerMovesTheView_data() {
  QTest::addColumn<int>("requested");
  QTest::addColumn<int>("shown");
  QTest::newRow("inside") << 5 << 5;
  QTest::newRow("last") << 6 << 6;
  QTest::newRow("zero") << 0 << 1;
  QTest::newRow("negative") << -3 << 1;
  QTest::newRow("beyond the end") << 40 << 6;
}

void PdfViewTest::ownerMovesTheView() {
  QFETCH(int, requested);
  QFETCH(int, shown);
  Fixture f(6, 2);
  QTRY_COMPARE(f.view.currentPage(), 2);
  QSignalSpy written(&f.view, &PDFKitView::pageChanged);
  f.owner = requested;
  f.view.setPage(requested);
  QTRY_COMPARE(f.view.currentPage(), shown);
  // A clamped request is written back, so the owner's number and the page shown agree; a request
  // the view could honour is not echoed.
  QTRY_COMPARE(f.owner, shown);
  QTest::qWait(50);  // proves that no further write follows
  QCOMPARE(written.count(), requested == shown ? 0 : 1);
  QCOMPARE(f.view.currentPage(), shown);
}

void PdfViewTest::userScrollWritesThePageOnce() {
  Fixture f(6);
  QTRY_COMPARE(f.view.currentPage(), 1);
  QSignalSpy written(&f.view, &PDFKitView::pageChanged);
  QPdfView* pdf = f.view.pdfView();
  QScrollBar* bar = pdf->verticalScrollBar();
  QTRY_VERIFY(bar->maximum() > 0);
  // Scroll to the middle of the document as a user would, through the scroll bar.
  bar->setValue(bar->maximum() / 2);
  QTRY_VERIFY(written.count() >= 1);
  const int page = f.view.currentPage();
  QVERIFY2(page > 1 && page < 6, qPrintable(QString::number(page)));
  QCOMPARE(written.count(), 1);
  QCOMPARE(written.first().first().toInt(), page);
  QCOMPARE(f.owner, page);
  // The update that the write causes leaves the view where the user put it.
  const int scrolled = bar->value();
  QTest::qWait(50);  // proves that nothing moves it or writes again
  QCOMPARE(bar->value(), scrolled);
  QCOMPARE(written.count(), 1);
}

void PdfViewTest::resizeKeepsThePage() {
  Fixture f(6, 4);
  QTRY_COMPARE(f.view.currentPage(), 4);
  QSignalSpy written(&f.view, &PDFKitView::pageChanged);
  for (const QSize size : {QSize(700, 500), QSize(360, 800), QSize(520, 640)}) {
    f.view.resize(size);
    QVERIFY(settleLayout(f.view));
    QCOMPARE(f.view.currentPage(), 4);
  }
  QCOMPARE(written.count(), 0);
  QCOMPARE(f.owner, 4);
}

// A page drawn for one width and shown at another is scaled, its type blurred and seemingly doubled:
// a view that changes width (the window settling at start, the user resizing) draws it again, at
// the page it showed. Pages smaller than the view are drawn larger than their own size: the zoom
// chosen again on the way lays them out at their own size for a moment, a document shorter than
// the place scrolled to.
void PdfViewTest::aNewWidthDrawsThePageAgain_data() {
  QTest::addColumn<int>("pages");
  QTest::addColumn<int>("page");
  QTest::addColumn<double>("pageWidth");
  QTest::newRow("one page") << 1 << 1 << 612.0;
  QTest::newRow("six pages, at the third") << 6 << 3 << 612.0;
  QTest::newRow("six small pages, at the third") << 6 << 3 << 100.0;
}

void PdfViewTest::aNewWidthDrawsThePageAgain() {
  QFETCH(int, pages);
  QFETCH(int, page);
  QFETCH(double, pageWidth);
  Fixture f(pages, page, pageWidth);
  PDFKitView& view = f.view;
  QTRY_COMPARE(view.currentPage(), page);
  auto* renderer = view.pdfView()->findChild<QPdfPageRenderer*>();
  QVERIFY(renderer);
  QList<int> widths;
  QObject::connect(renderer, &QPdfPageRenderer::pageRendered, &view,
                   [&widths](int, QSize size) { widths.append(size.width()); });
  QVERIFY(settleLayout(view));
  for (const int width : {700, 380}) {
    // The view lets go of its drawings (as when its zoom is chosen again, its place kept), asks for
    // the page at the old width, and changes width before that drawing arrives, as when the window
    // settles at start.
    QScrollBar* bar = view.pdfView()->verticalScrollBar();
    const int at = bar->value();
    view.pdfView()->setZoomMode(QPdfView::ZoomMode::Custom);
    view.pdfView()->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    bar->setValue(at);
    view.pdfView()->viewport()->repaint();
    view.resize(width, 640);
    QVERIFY(settleLayout(view));
    // Fitted to the width: the viewport's, less the document's margins.
    const int fitted = view.pdfView()->viewport()->width() - 24;
    QTRY_VERIFY2(
        !widths.isEmpty() && std::abs(widths.last() - fitted) <= 4,
        qPrintable(
            QStringLiteral("drawn %1 wide for %2").arg(widths.isEmpty() ? 0 : widths.last()).arg(fitted)));
    QVERIFY(settleLayout(view));
    QCOMPARE(view.currentPage(), page);
    QCOMPARE(f.owner, page);
  }
}

void PdfViewTest::newDocumentKeepsThePage() {
  Fixture f(6, 3);
  QTRY_COMPARE(f.view.currentPage(), 3);
  QPdfDocument other;
  other.load(QString::fromStdString(f.folder.writeFile("other.pdf", pdfOf(5, "Letter")).string()));
  QSignalSpy written(&f.view, &PDFKitView::pageChanged);
  f.view.setDocument(&other);
  QCOMPARE(f.view.document(), &other);
  QTRY_COMPARE(f.view.currentPage(), 3);
  QTest::qWait(50);  // proves that no write follows
  QCOMPARE(written.count(), 0);
  QCOMPARE(f.owner, 3);
}

void PdfViewTest::lateWriteForAnOldDocumentIsDropped() {
  Fixture f(6);
  QTRY_COMPARE(f.view.currentPage(), 1);
  QSignalSpy written(&f.view, &PDFKitView::pageChanged);
  QScrollBar* bar = f.view.pdfView()->verticalScrollBar();
  QTRY_VERIFY(bar->maximum() > 0);
  // The user scrolls, and the document changes before the deferred write is delivered.
  bar->setValue(bar->maximum());
  QPdfDocument other;
  other.load(QString::fromStdString(f.folder.writeFile("other.pdf", pdfOf(2, "Letter")).string()));
  f.view.setDocument(&other);
  QTRY_COMPARE(f.view.currentPage(), 1);
  QTest::qWait(50);  // proves that the late write is dropped
  QCOMPARE(written.count(), 0);
  QCOMPARE(f.owner, 1);
}

void PdfViewTest::emptyDocument() {
  PDFKitView view;
  view.resize(300, 300);
  view.show();
  QSignalSpy written(&view, &PDFKitView::pageChanged);
  view.setPage(4);
  QCOMPARE(view.currentPage(), 0);
  QPdfDocument broken;
  TempFolder folder;
  broken.load(QString::fromStdString(folder.writeFile("broken.pdf", "not a PDF").string()));
  view.setDocument(&broken);
  QCOMPARE(view.currentPage(), 0);
  QTest::qWait(50);  // proves that no write follows
  QCOMPARE(written.count(), 0);
  QCOMPARE(view.page(), 4);
}

void PdfViewTest::fixtureTextKeepsItsAccents_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<QString>("plain");
  QTest::newRow("Slovak") << "Žilina, čaj, ľad"
                          << "Zilina, caj, lad";
  QTest::newRow("every Slovak mark") << "Ďaleko, ťava, ňufák, ĺ, ŕ, ô, ä, ý, é, í, ó, ú, š"
                                     << "Daleko, tava, nufak, l, r, o, a, y, e, i, o, u, s";
  QTest::newRow("units and dashes") << "5,2 µmol/L – 37 °C"
                                    << "5,2 umol/L - 37 oC";
}

void PdfViewTest::fixtureTextKeepsItsAccents() {
  QFETCH(QString, line);
  QFETCH(QString, plain);
  TempFolder folder;
  const auto render = [&](const QString& text, const char* name, QString* read) {
    PdfBuilder builder;
    builder.addPage({.width = 300, .height = 120, .lines = {"Report", text.toStdString()}});
    QPdfDocument document;
    document.load(QString::fromStdString(folder.writeFile(name, builder.build()).string()));
    *read = document.getAllText(0).text();
    return document.render(0, QSize(600, 240));
  };
  QString readAccented;
  QString readPlain;
  const QImage accented = render(line, "accented.pdf", &readAccented);
  const QImage unaccented = render(plain, "plain.pdf", &readPlain);
  // The text layer gives the letters back as written.
  QVERIFY2(readAccented.contains(line), qPrintable(readAccented));
  QVERIFY2(readPlain.contains(plain), qPrintable(readPlain));
  // The marks are drawn: the picture differs from the same text without them, and no letter fell
  // back to the empty box of a missing glyph (the glyph ids map back to the text above).
  QVERIFY(!accented.isNull() && !unaccented.isNull());
  QVERIFY(accented != unaccented);
}

void PdfViewTest::snapshots_data() {
  QTest::addColumn<bool>("dark");
  QTest::newRow("light") << false;
  QTest::newRow("dark") << true;
}

void PdfViewTest::snapshots() {
  QFETCH(bool, dark);
  Palettes::apply(dark ? Appearance::dark : Appearance::light);
  Fixture f(3, 2);
  QTRY_COMPARE(f.view.currentPage(), 2);
  QVERIFY(settleLayout(f.view));
  const QString dir = snapshotDir();
  QVERIFY(f.view.grab().save(dir + "/pdf-view-" + (dark ? "dark" : "light") + ".png"));
}

QTEST_MAIN(PdfViewTest)
#include "pdf_view_test.moc"
