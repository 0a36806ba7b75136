// The Doctor Visit Summary sheet over a small library with medications cited from real files:
// building and fitting, the preview, Copy as Text, Save as PDF (and its refusal), the share
// popover's ticks and a package made through its panel with a missing file, and the package the
// start-up option makes without any panel. The print server is asked for printers only once
// Print is chosen.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QPrintDialog>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "core/clinical/visit_summary.h"
#include "core/library/library.h"
#include "model/app_model.h"
#include "model/visit_summary_layout.h"
#include "sheets/visit_summary/visit_summary_sheet.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/local_listener.h"
#include "tests/support/clinical_records.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::listenAt;

namespace {

// A document that one of the seeded medications cites. The file is the full path under the library
// root, so a case can delete it from disk and work out the name it should have inside a package.
struct Cited {
  QString id;
  QString title;
  std::filesystem::path file;
};

// Three read documents of the sample get a current medication each, mentioned last month.
std::vector<Cited> citeThree(const std::filesystem::path& root) {
  // This library is local to the function and closed on return, so the rows are in place before a
  // model opens the same folder.
  Library library(LibraryPaths(root), false);
  std::vector<Cited> cited;
  // Ordering by id makes the same three documents come back on each run. Rows without a title are
  // left out because the title is dereferenced below and later compared with the sheet's message.
  for (const Row& row : library.db().query("SELECT id, title, path FROM documents WHERE status = 'processed' "
                                           "AND title IS NOT NULL ORDER BY id LIMIT 3")) {
    cited.push_back({QString::fromStdString(*row.string("id")), QString::fromStdString(*row.string("title")),
                     root / *row.string("path")});
  }
  fixtures::ClinicalRows rows(library.db());
  const char* names[] = {"Metformin", "Ramipril", "Atorvastatin"};
  // Counted back from today rather than written as a fixed date, so the medications stay equally
  // recent whenever the test runs.
  const std::string recent = QDate::currentDate().addDays(-30).toString(Qt::ISODate).toStdString();
  // The query's limit of 3 keeps the index within the three names. With fewer documents the loop
  // makes fewer rows, and init() then fails on the size.
  for (std::size_t i = 0; i < cited.size(); ++i) {
    rows.medication({.doc = cited[i].id.toStdString(),
                     .name = names[i],
                     .dose = "10 mg",
                     .status = "current",
                     .date = recent});
  }
  return cited;
}

// A print server at a socket of the test's own (the print system's clients take its address from
// CUPS_SERVER): it counts the connections it is offered and closes each at once, so that a
// client gives up at once.
class CountingPrintServer {
 public:
  // If listening or making the pipe fails, no thread is started and running() stays false, which
  // is how initTestCase() learns of it.
  explicit CountingPrintServer(const QString& path) : fd_(listenAt(path.toUtf8().constData())) {
    if (fd_ < 0 || ::pipe(stop_) != 0) return;
    thread_ = std::thread([this] {
      // The thread waits on the socket and on the read end of the pipe together, without a
      // timeout, so a byte in the pipe is what wakes it to finish. The loop condition looks at the
      // pipe first, so a stop request wins over a connection that arrives at the same moment.
      pollfd wanted[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      while (::poll(wanted, 2, -1) > 0 && !(wanted[1].revents & POLLIN)) {
        if (!(wanted[0].revents & POLLIN)) continue;
        const int peer = ::accept(fd_, nullptr, nullptr);
        if (peer < 0) continue;
        // Counted before the close, so a client that has noticed the hang-up is already in the
        // number. The counter is atomic because the test reads it from another thread.
        ++connections;
        ::close(peer);
      }
    });
  }
  ~CountingPrintServer() {
    if (thread_.joinable()) {
      const char done = 'x';
      // Joining is only possible once the byte is written, since the thread would otherwise wait
      // for ever. A std::thread that is still joinable when destroyed ends the program, hence the
      // detach in the other branch.
      if (::write(stop_[1], &done, 1) == 1)
        thread_.join();
      else
        thread_.detach();
    }
    // Closed after the join, so the loop does not poll a descriptor that is already gone.
    if (fd_ >= 0) ::close(fd_);
  }
  bool running() const { return thread_.joinable(); }
  std::atomic<int> connections{0};

 private:
  int fd_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// Lists the archive's names one per line, folders included, and sorts them so that a comparison
// does not depend on the order of packing. If unzip cannot run, the list is empty and the caller's
// comparison fails.
QStringList zipEntries(const QString& zip) {
  QProcess unzip;
  unzip.start("unzip", {"-Z1", zip});
  unzip.waitForFinished(30000);
  QStringList entries = QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  entries.sort();
  return entries;
}

}  // namespace

// Each case gets a new library folder, citations and model from init(), while the output folder
// and the print server last for the whole run. Cases either drive a sheet over the shared model or
// replace that model with one started with other arguments.
class VisitSummarySheetTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<AppFixture> world;
  std::vector<Cited> cited;
  std::unique_ptr<AppModel> model;
  // Shared by all cases and not emptied between them, so each case writes under file names of its
  // own.
  QTemporaryDir out;
  std::unique_ptr<CountingPrintServer> printServer;

  std::unique_ptr<VisitSummarySheet> openSheet() {
    auto sheet = std::make_unique<VisitSummarySheet>(*model);
    sheet->show();
    // The QTRY macros leave the enclosing function with a bare return, which a function returning
    // a pointer does not allow, so the wait sits in a lambda. The summary is built after the sheet
    // is shown, which is why callers go through this helper.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(sheet->summary() != nullptr, 20000); }();
    return sheet;
  }

 private slots:
  void initTestCase() {
    // Before anything in the process asks the print system: it reads the address once.
    const QString socket = out.filePath("cups.sock");
    printServer = std::make_unique<CountingPrintServer>(socket);
    QVERIFY(printServer->running());
    qputenv("CUPS_SERVER", socket.toUtf8());
  }
  void cleanupTestCase() { printServer.reset(); }

  void init() {
    world = std::make_unique<AppFixture>(16);
    // Must come before the model is made, so that the model reads a library that already holds the
    // medications.
    cited = citeThree(world->root());
    QCOMPARE(cited.size(), std::size_t(3));
    model = world->model({"-noPrewarm", "1"});
    QVERIFY(AppFixture::settle(*model));
  }
  void cleanup() {
    // The model goes first because it works on the library in the fixture's folder.
    model.reset();
    world.reset();
  }

  void buildsFitsAndPreviews() {
    auto sheet = openSheet();
    QCOMPARE(sheet->summary()->medications.size(), std::size_t(3));
    QCOMPARE(sheet->pageFit(), VisitSummaryLayout::bestFit(*sheet->summary(), sheet->pageSize()));
    for (const char* name : {"copyButton", "saveButton", "shareButton", "printButton"}) {
      QVERIFY2(sheet->findChild<QPushButton*>(name)->isEnabled(), name);
    }
    // Compared as a set, so the order in which the sheet lists the documents does not matter.
    QSet<QString> ids;
    for (const DocRow& row : sheet->citedDocuments()) ids.insert(row.id);
    QCOMPARE(ids, (QSet<QString>{cited[0].id, cited[1].id, cited[2].id}));
    const QImage page = sheet->findChild<QWidget*>("summaryPage")->grab().toImage();
    QVERIFY(!page.isNull());
  }

  // Opening the sheet connects nowhere; the printers are looked up when Print is chosen.
  void asksForPrintersOnlyToPrint() {
    // The counter runs on across cases, so only the growth from here says anything about this
    // sheet.
    const int before = printServer->connections;
    auto sheet = openSheet();
    QCoreApplication::processEvents();
    QCOMPARE(printServer->connections.load(), before);
    sheet->findChild<QPushButton*>("printButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(printServer->connections > before, 20000);
    auto* dialog = sheet->findChild<QPrintDialog*>();
    QVERIFY(dialog);
    dialog->reject();
  }

  void fitsItsWindowAndScrolls_data() {
    QTest::addColumn<QSize>("window");
    // The test screen is 600 high: the second window is shorter than the sheet the screen allows.
    QTest::newRow("1100x700") << QSize(1100, 700);
    QTest::newRow("760x480") << QSize(760, 480);
  }
  void fitsItsWindowAndScrolls() {
    QFETCH(QSize, window);
    QWidget parent;
    parent.resize(window);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    // Closing deletes the sheet, so it lives on the heap. If a check fails earlier, the parent
    // window deletes it as its child.
    auto* sheet = new VisitSummarySheet(*model, &parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    QTRY_VERIFY_WITH_TIMEOUT(sheet->summary() != nullptr, 20000);
    // Inside the window, with "Done" in reach; the page scrolls within the sheet.
    QVERIFY2(parent.geometry().contains(sheet->geometry()),
             qPrintable(QStringLiteral("sheet %1x%2 at %3,%4 over a window %5x%6 at %7,%8")
                            .arg(sheet->width())
                            .arg(sheet->height())
                            .arg(sheet->x())
                            .arg(sheet->y())
                            .arg(parent.width())
                            .arg(parent.height())
                            .arg(parent.x())
                            .arg(parent.y())));
    auto* done = sheet->findChild<QPushButton*>("doneButton");
    QVERIFY(done && done->isVisible());
    auto* scroll = sheet->findChild<QScrollArea*>("summaryScroll");
    QVERIFY(scroll && scroll->isVisible());
    // A maximum above zero means the page is taller than the visible area. It is retried because
    // the layout may settle only after the summary has arrived.
    QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
    // A window made smaller while the sheet is open keeps the sheet inside it.
    parent.resize(window - QSize(60, 100));
    // The sheet may follow the resize through later events, hence the retry. The 760x480 window,
    // for example, shrinks to 700x380.
    QTRY_VERIFY2(parent.geometry().contains(sheet->geometry()),
                 qPrintable(QStringLiteral("sheet %1x%2 over a window %3x%4 after a resize")
                                .arg(sheet->width())
                                .arg(sheet->height())
                                .arg(parent.width())
                                .arg(parent.height())));
    sheet->close();
  }

  void copiesTheMarkdown() {
    auto sheet = openSheet();
    sheet->findChild<QPushButton*>("copyButton")->click();
    QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(sheet->summary()->markdown()));
    QCOMPARE(sheet->message(), std::optional<QString>("Copied"));
    QCOMPARE(sheet->findChild<QLabel*>("statusLine")->text(), QStringLiteral("Copied"));
  }

  void savesAPdfOrSaysWhyNot() {
    auto sheet = openSheet();
    const QString path = out.filePath("Health summary.pdf");
    sheet->saveAsPDF(path);
    QCOMPARE(sheet->message(), std::optional<QString>("Saved Health summary.pdf"));
    QProcess info;
    info.start("pdfinfo", {path});
    QVERIFY(info.waitForFinished(30000));
    // The line break after the 1 matters: without it, 10 or more pages would match too.
    QVERIFY(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression("Pages:\\s+1\\n")));
    // The folder does not exist, so writing fails. Only the start of the message is checked, as
    // the reason follows it.
    sheet->saveAsPDF(out.filePath("no folder/summary.pdf"));
    QVERIFY(sheet->message()->startsWith(QStringLiteral("Could not save: ")));
  }

  void packsTheTickedDocumentsThatExist() {
    auto sheet = openSheet();
    sheet->findChild<QPushButton*>("shareButton")->click();
    auto* popover = sheet->findChild<QFrame*>("sharePopover");
    QTRY_VERIFY(popover->isVisible());
    QCOMPARE(sheet->shareChosen().size(), 3);
    auto* count = sheet->findChild<QLabel*>("shareCount");
    QCOMPARE(count->text(), QStringLiteral("3 of 3 documents"));
    // Each tick box is named after its document's id. All three start ticked, so this click clears
    // the first.
    sheet->findChild<QCheckBox*>("share-" + cited[0].id)->click();
    QCOMPARE(count->text(), QStringLiteral("2 of 3 documents"));
    // The second ticked file goes missing before the package is made.
    std::filesystem::remove(cited[1].file);
    sheet->findChild<QPushButton*>("createPackageButton")->click();
    QFileDialog* dialog = nullptr;
    // The assignment inside the condition is repeated on each retry, so the pointer is set as soon
    // as the panel exists.
    QTRY_VERIFY((dialog = sheet->findChild<QFileDialog*>()) != nullptr);
    const QString zip = out.filePath("package.zip");
    dialog->selectFile(zip);
    // accept() is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(dialog, "accept");
    QTRY_VERIFY_WITH_TIMEOUT(!sheet->sharing() && sheet->message()->startsWith("Saved"), 20000);
    // Of three cited documents one is unticked and one is missing, which leaves 1. Only the
    // missing one is named; the unticked one was the user's choice.
    QCOMPARE(*sheet->message(),
             QStringLiteral("Saved package.zip (summary + 1 document); not included because the "
                            "file is missing: ") +
                 cited[1].title);
    const QString top = "Health summary " + QString::fromStdString(sheet->summary()->generatedOn) + "/";
    // Written in sorted order to match zipEntries(). Only the third document's file remains under
    // the sources folder.
    QCOMPARE(zipEntries(zip),
             (QStringList{top, top + "Contents.txt", top + "Health summary.pdf", top + "Source documents/",
                          top + "Source documents/" + cited[2].file.filename().c_str()}));
    QVERIFY(model->log().last().text.contains("Share package written to " + zip));
  }

  void startUpExportWritesThePdfAndLogsIt_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("logged");
    QTest::newRow("written") << "export.pdf"
                             << "Wrote visit summary to ";
    QTest::newRow("folder missing") << "missing/export.pdf"
                                    << "Visit summary export failed: ";
  }
  void startUpExportWritesThePdfAndLogsIt() {
    QFETCH(QString, file);
    QFETCH(QString, logged);
    const QString path = out.filePath(file);
    // No sheet is opened in this case: the model does the export itself from its arguments.
    model = world->model({"-noPrewarm", "1", "-exportSummary", path});
    // Searches the whole log, since other entries may come after the one awaited.
    const auto logs = [&] {
      for (const LogEntry& entry : model->log()) {
        if (entry.text.contains(logged)) return true;
      }
      return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(logs(), 20000);
    // Holds both ways: the file exists after success, and the failed row leaves none behind.
    QCOMPARE(QFileInfo::exists(path), logged.startsWith("Wrote"));
  }

  void startUpOptionPacksEverythingWithoutAPanel() {
    const QString zip = out.filePath("auto.zip");
    model = world->model({"-noPrewarm", "1", "-testSharePackage", zip});
    QVERIFY(AppFixture::settle(*model));
    auto sheet = openSheet();
    QTRY_VERIFY_WITH_TIMEOUT(sheet->message() && sheet->message()->startsWith("Saved"), 20000);
    QCOMPARE(*sheet->message(), QStringLiteral("Saved auto.zip (summary + 3 documents)"));
    // The four fixed entries (top folder, contents list, PDF and sources folder) plus three
    // documents make 7.
    QCOMPARE(zipEntries(zip).size(), 7);
  }
};

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included below.
QTEST_MAIN(VisitSummarySheetTest)
#include "visit_summary_sheet_test.moc"
