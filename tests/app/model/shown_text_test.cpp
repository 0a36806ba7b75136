// Names and titles from outside the program are shown in one form wherever they stand: the
// Documents list and the detail header, Search, the Timeline, Quick Look, the scan's line in the
// activity log and the backup's sentences. No character in them can break a row, reorder what
// follows it or pass for another; a real U+F7FF is told from a byte that is not text; a document
// without a title stands by its file name. The stored texts are left as they are.

#include <QtTest>

#include <QLabel>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/library/library.h"
#include "core/store/database.h"
#include "kit/file_path.h"
#include "kit/shown_text.h"
#include "model/app_model.h"
#include "model/backup_controller.h"
#include "model/search_results.h"
#include "model/timeline.h"
#include "screens/documents/detail/detail_header.h"
#include "screens/documents/documents_list.h"
#include "support/app_fixture.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;

namespace fs = std::filesystem;

class ShownTextTest : public QObject {
  Q_OBJECT

 private slots:
  void oneFormEverywhere_data();
  void oneFormEverywhere();
};

void ShownTextTest::oneFormEverywhere_data() {
  // The file's name as bytes on disk; the title another program or a reading stored (null: none);
  // then both as every screen shows them.
  QTest::addColumn<QByteArray>("name");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("shownName");
  QTest::addColumn<QString>("shownTitle");
  QTest::newRow("escape") << QByteArray("Blood\x1b[2J.txt") << QString("Blood tests\x1b[2J")
                          << "Blood‹ESC›[2J.txt"
                          << "Blood tests‹ESC›[2J";
  QTest::newRow("line feed") << QByteArray("Blood\ntests.txt") << QString("Blood\ntests")
                             << "Blood‹LF›tests.txt"
                             << "Blood‹LF›tests";
  QTest::newRow("delete") << QByteArray("Blood\x7ftests.txt") << QString("Blood\x7ftests")
                          << "Blood‹DEL›tests.txt"
                          << "Blood‹DEL›tests";
  QTest::newRow("C1 control") << QByteArray("Blood\xc2\x80tests.txt") << QString("Blood\u0080tests")
                              << "Blood‹U+0080›tests.txt"
                              << "Blood‹U+0080›tests";
  // Drawn raw, "Report\u202Etxt.pdf" reads "Reportfdp.txt": a PDF passing for a text file.
  QTest::newRow("right-to-left override")
      << QByteArray("Report\xe2\x80\xaetxt.pdf.txt") << QString("Blood tests (Report\u202Etxt.pdf)")
      << "Report‹U+202E›txt.pdf.txt"
      << "Blood tests (Report‹U+202E›txt.pdf)";
  QTest::newRow("isolate") << QByteArray(
                                  "a\xe2\x81\xa6"
                                  "b.txt")
                           << QString("a\u2066b\u2069 visit") << "a‹U+2066›b.txt"
                           << "a‹U+2066›b‹U+2069› visit";
  QTest::newRow("line separator") << QByteArray(
                                         "a\xe2\x80\xa8"
                                         "b.txt")
                                  << QString("Visit\u2028notes") << "a‹U+2028›b.txt"
                                  << "Visit‹U+2028›notes";
  // A real U+F7FF, not the byte 0xFF it stands for in a name that is not text.
  QTest::newRow("private U+F7FF") << QByteArray("Priv\xef\x9f\xbfuse.txt") << QString()
                                  << "Priv‹U+F7FF›use.txt"
                                  << "Priv‹U+F7FF›use.txt";
  QTest::newRow("byte 0xFF") << QByteArray("Priv\xffuse.txt") << QString() << "Priv\uFFFDuse.txt"
                             << "Priv\uFFFDuse.txt";
  QTest::newRow("no title") << QByteArray("Lab report.txt") << QString() << "Lab report.txt"
                            << "Lab report.txt";
  QTest::newRow("empty title") << QByteArray("Plain name.txt") << QString("") << "Plain name.txt"
                               << "Plain name.txt";
}

void ShownTextTest::oneFormEverywhere() {
  QFETCH(QByteArray, name);
  QFETCH(QString, title);
  QFETCH(QString, shownName);
  QFETCH(QString, shownTitle);

  AppFixture world(-1);
  const fs::path file = world.root() / "Inbox" / name.toStdString();
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "zebra crossing note";
  // A link that leads nowhere, under the same name: the scan passes it over and names it.
  const fs::path gone = world.root() / "Gone" / name.toStdString();
  fs::create_directories(gone.parent_path());
  fs::create_symlink(world.root() / "nowhere", gone);
  const auto removeByName = qScopeGuard([&] {
    std::error_code error;
    fs::remove(file, error);
    fs::remove(gone, error);
  });
  Library(LibraryPaths(world.root()), false).scan();
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  QVERIFY(AppFixture::writeAndReload(*model, [&](Database& db) {
    db.run("UPDATE documents SET title = ?, doc_date = '2024-05-01'",
           {title.isNull() ? SQLParam() : SQLParam(title.toStdString())});
    db.run("INSERT INTO search(doc_id, page, lang, text) SELECT id, 0, 'meta', 'zebra' FROM documents");
  }));

  // The Documents list and the detail header.
  QCOMPARE(model->activeDocuments().size(), 1);
  const DocRow row = model->activeDocuments().front();
  DocumentsListModel list(*model);
  QCOMPARE(list.rowCount(), 1);
  QCOMPARE(list.index(0, DocumentsListModel::titleColumn).data().toString(), shownTitle);
  DocumentDetailHeader header(*model, row);
  QCOMPARE(header.findChild<QLabel*>("detailTitle")->text(), shownTitle);
  // The stored title is left as it was.
  const auto stored = model->reader()->query("SELECT title FROM documents").front().string("title");
  QCOMPARE(stored.has_value(), !title.isNull());
  if (stored) QCOMPARE(QString::fromStdString(*stored), title);

  // Search.
  const auto groups = Search::groups(Search::run(*model->reader(), "zebra"));
  QCOMPARE(groups.size(), std::size_t(1));
  QCOMPARE(groups.front().title, shownTitle);
  QCOMPARE(groups.front().filename, shownName);

  // The Timeline: the document's row is headed by its title, or by its file name.
  const auto loaded = Timeline::load(*model->reader(), Timeline::today());
  QCOMPARE(loaded.items.size(), std::size_t(1));
  const Timeline::Item& item = loaded.items.front();
  QCOMPARE(Timeline::view(item.row, Timeline::today(), Timeline::soon()).title, shownTitle);

  // Quick Look's title.
  QCOMPARE(shownFileName(file), shownName);

  // The scan's line in the activity log.
  model->scan();
  const QString passedOver = "Gone/" + shownName + " (it could not be looked at, or its link leads nowhere)";
  const auto logged = [&] {
    return std::any_of(model->log().begin(), model->log().end(), [&](const LogEntry& entry) {
      return entry.text.contains("  Scan: ") && entry.text.endsWith(passedOver);
    });
  };
  QTRY_VERIFY_WITH_TIMEOUT(logged(), 20000);

  // The backup's sentences.
  const std::string storedPath = "Inbox/" + name.toStdString();
  Backup::Manifest manifest;
  manifest.files.push_back({storedPath, 5, std::string(64, '0'), std::nullopt});
  manifest.files.push_back({"Links/" + name.toStdString(), 0, {}, std::string("../../outside")});
  Backup::Report report;
  report.failedFiles.push_back(storedPath);
  QCOMPARE(BackupController::verifyLine(manifest, report), "1 of 2 files doesn't match: Inbox/" + shownName);
  QVERIFY2(BackupController::summary(manifest, 10).endsWith(": Links/" + shownName + "."),
           qPrintable(BackupController::summary(manifest, 10)));
}

QTEST_MAIN(ShownTextTest)
#include "shown_text_test.moc"
