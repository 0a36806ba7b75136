// The measurement-log import: the texts of its sheet as case tables, and the sheet over the real
// importer with generated CSV, XLSX and Numbers logs (reading, the preview, refusals, a failed
// import that is retried, a finished one), with snapshots of its phases in both appearances.

#include <fstream>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include "core/library/library.h"
#include "kit/chip.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "model/log_import.h"
#include "sheets/log_import/log_import_view.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/settle.h"
#include "tests/app/support/widget_lookup.h"
#include "tests/support/numbers_builder.h"
#include "tests/support/xlsx_builder.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::child;
using orvane::app::testing::settleLayout;
using orvane::app::testing::shown;
using orvane::app::testing::snapshotDir;

// Drives the pure text functions of LogImport through case tables, then LogImportView over a model
// whose files are written under a temporary world's root. A sheet test settles the model, writes a
// log, builds the view and waits for its busy state to end, since reading starts in the
// constructor and finishes later; only then are the log, preview and import button examined.
// Importing follows the same pattern and is judged by the view's done or error text, the model's
// log and, in one test, the rows in the database. The metatype declared here lets optional strings
// be a column of the case table for time cells.
Q_DECLARE_METATYPE(std::optional<std::string>)

namespace {

// Creates missing parent folders first, because opening a stream does not. The stream is a
// temporary that closes at the end of its statement, so the bytes are on disk before a view starts
// to read them. Binary mode keeps line ends as given on every platform.
void write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The path is relative to the world's root, where the tests write the file. The filename is what
// follows the last slash: "Logs/pressure.csv" gives "pressure.csv", and a path without a slash
// gives itself. The id is the same for every row made here.
DocRow docAt(const QString& path) {
  DocRow doc;
  doc.id = QStringLiteral("00000000000000aa");
  doc.path = path;
  doc.filename = path.section(u'/', -1);
  return doc;
}

// A blood-pressure and weight log of `days` days, one row a day, every other with a time.
std::string pressureLog(int days) {
  // The fifth header is empty and the Comment cells stay blank, so a log carries columns that
  // yield no readings. Each day yields two, pressure and weight: 3 days make 6 readings and 500
  // make 1000. Day 0 has the time 08:05 and day 1 none, while the pressure runs from 120 to 129
  // and starts over.
  std::string text = "Date;Time;SYS (mmHg);Weight;;Comment\n";
  for (int day = 0; day < days; ++day) {
    const QDate date = QDate(2024, 1, 1).addDays(day);
    text += date.toString(QStringLiteral("yyyy-MM-dd")).toStdString() + ';' + (day % 2 ? "" : "08:05") + ';' +
            std::to_string(120 + day % 10) + ";72.456;;\n";
  }
  return text;
}

}  // namespace

class LogImportTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this before each test function and each of its data rows. A snapshot test that
  // fails during its dark pass returns before its own reset, and this keeps the dark palette from
  // reaching the next test.
  void init() { Palettes::apply(Appearance::light); }
  // Qt Test pairs a slot with its table by name: chips runs once for each row that chips_data
  // adds. Renaming one without the other breaks the pairing.
  void chips_data();
  void chips();
  void cells_data();
  void cells();
  void texts();

  void readsAndImportsLog_data();
  void readsAndImportsLog();
  void tableWithoutDates();
  void previewIsCapped();
  void failures();
  void refusedWhileBackupRuns();
  void failedImportIsRetried();
  void sheetFromModel();
  void snapshots();
};

// ---------------------------------------------------------------------------------------------
// Texts

void LogImportTest::chips_data() {
  QTest::addColumn<QString>("header");
  QTest::addColumn<QString>("role");
  QTest::addColumn<QString>("unit");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("accent");
  QTest::newRow("measurement with unit") << "SYS"
                                         << "systolic"
                                         << "mmHg"
                                         << "SYS → systolic (mmHg)" << true;
  QTest::newRow("measurement without unit") << "Puls"
                                            << "pulse"
                                            << ""
                                            << "Puls → pulse" << true;
  QTest::newRow("not used") << "Comment"
                            << ""
                            << ""
                            << "Comment: not used" << false;
  // A role that equals the header adds nothing, so the arrow is left out; the next row shows that
  // the comparison ignores case and that the header's own spelling is kept.
  QTest::newRow("role is the header") << "Date"
                                      << "date"
                                      << ""
                                      << "Date" << true;
  QTest::newRow("role is the header in another case") << "weight"
                                                      << "Weight"
                                                      << ""
                                                      << "weight" << true;
  // The tags come back unescaped, so whatever displays this text has to treat it as plain text for
  // them to appear as written.
  QTest::newRow("header markup is text") << "<b>Weight</b>"
                                         << "weight"
                                         << "kg"
                                         << "<b>Weight</b> → weight (kg)" << true;
}

void LogImportTest::chips() {
  QFETCH(QString, header);
  QFETCH(QString, role);
  QFETCH(QString, unit);
  QFETCH(QString, text);
  QFETCH(bool, accent);
  TableImport::Log log;
  // The nameless column comes first and has a role, which shows that it is the empty header that
  // drops a chip, not the lack of a role.
  log.columns = {{0, "", "note", ""}, {3, header.toStdString(), role.toStdString(), unit.toStdString()}};
  const auto chips = LogImport::chips(log);
  // A column without a header gets no chip.
  QCOMPARE(chips.size(), std::size_t{1});
  // The index is the column's number in the sheet, not the chip's place in the list: the only chip
  // here is number 0 in the list but stands for column 3.
  QCOMPARE(chips[0].index, 3);
  QCOMPARE(chips[0].text, text);
  QCOMPARE(chips[0].tone == LogImport::Tone::accent, accent);
}

void LogImportTest::cells_data() {
  QTest::addColumn<std::optional<std::string>>("at");
  QTest::addColumn<QString>("time");
  QTest::addColumn<double>("value");
  QTest::addColumn<QString>("cell");
  QTest::newRow("morning, rounded up")
      << std::optional<std::string>("2024-03-01T08:05:00") << "08:05" << 72.456 << "72.46 kg";
  QTest::newRow("no time, whole value") << std::optional<std::string>() << "" << 120.0 << "120 kg";
  // The text stops after the hour, so there are no minutes to show and the cell stays empty. 0.125
  // is exact in binary, hence a true tie: it must go away from zero to 0.13, where rounding to
  // even would give 0.12. The next row checks the same for the negative value.
  QTest::newRow("short time text") << std::optional<std::string>("2024-03-01T08") << "" << 0.125 << "0.13 kg";
  QTest::newRow("no T separator") << std::optional<std::string>("2024-03-01 08:05:00") << "" << -0.125
                                  << "-0.13 kg";
  // Thousands are grouped with U+202F, a narrow space that does not break, so a comparison with an
  // ordinary space would fail.
  QTest::newRow("large value grouped") << std::optional<std::string>("2024-03-01T23:59:00") << "23:59"
                                       << 12345.0 << QStringLiteral("12\u202F345 kg");
}

void LogImportTest::cells() {
  QFETCH(std::optional<std::string>, at);
  QFETCH(QString, time);
  QFETCH(double, value);
  QFETCH(QString, cell);
  QCOMPARE(LogImport::timeCell(at), time);
  QCOMPARE(LogImport::valueCell(value, QStringLiteral("kg")), cell);
}

void LogImportTest::texts() {
  const struct {
    std::size_t readings;
    // The count chooses between "Reading" and "Readings", and from a thousand on it is grouped
    // like the values in the preview.
    const char* title;
  } titles[] = {{1, "Import 1 Reading"}, {35, "Import 35 Readings"}, {1000, "Import 1\u202F000 Readings"}};
  for (const auto& c : titles) QCOMPARE(LogImport::importTitle(c.readings), QString::fromUtf8(c.title));

  const struct {
    // The bracketed part appears only when some readings were already there. Zero takes the
    // plural, and "were" stays even for a single one, as the last case pins down.
    std::int64_t added, alreadyThere;
    const char* done;
  } outcomes[] = {{12, 3, "Imported 12 readings (3 were already there from another log)."},
                  {1, 0, "Imported 1 reading."},
                  {0, 1, "Imported 0 readings (1 were already there from another log)."}};
  for (const auto& c : outcomes)
    QCOMPARE(LogImport::doneText(c.added, c.alreadyThere), QString::fromUtf8(c.done));
  QCOMPARE(LogImport::logLine(12, QStringLiteral("bp.csv")),
           QStringLiteral("Imported 12 reading(s) from bp.csv."));
}

// ---------------------------------------------------------------------------------------------
// The sheet

void LogImportTest::readsAndImportsLog_data() {
  QTest::addColumn<QString>("path");
  QTest::newRow("csv") << "Logs/pressure.csv";
  QTest::newRow("xlsx") << "Logs/pressure.xlsx";
  QTest::newRow("numbers") << "Logs/pressure.numbers";
}

void LogImportTest::readsAndImportsLog() {
  QFETCH(QString, path);
  AppFixture world(2);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  const auto file = world.root() / path.toStdString();
  // Each format holds the same three days with pressures from 120 to 122 and a first weight of
  // 72.456, so the checks below are shared. Only the CSV has a time column, which is why the time
  // cell is checked for it alone.
  if (path.endsWith(QLatin1String(".csv"))) {
    write(file, pressureLog(3));
  } else if (path.endsWith(QLatin1String(".numbers"))) {
    using Cell = fixtures::NumbersCell;
    // The four rows include the header. Dates are text cells and measurements are number cells, so
    // the reader has to recognise the dates from their text.
    fixtures::NumbersTable table{.name = "Log", .rows = 4, .columns = 3};
    table.cells = {{Cell::makeText("Date"), Cell::makeText("SYS (mmHg)"), Cell::makeText("Weight")},
                   {Cell::makeText("2024-01-01"), Cell::makeNumber(120), Cell::makeNumber(72.456)},
                   {Cell::makeText("2024-01-02"), Cell::makeNumber(121), Cell::makeNumber(72)},
                   {Cell::makeText("2024-01-03"), Cell::makeNumber(122), Cell::makeNumber(71.5)}};
    std::filesystem::create_directories(file.parent_path());
    fixtures::writeNumbers(file, {table});
  } else {
    std::string rows;
    const char* cells[][3] = {{"Date", "SYS (mmHg)", "Weight"},
                              {"2024-01-01", "120", "72.456"},
                              {"2024-01-02", "121", "72"},
                              {"2024-01-03", "122", "71.5"}};
    for (int r = 0; r < 4; ++r) {
      rows += "<row r=\"" + std::to_string(r + 1) + "\">";
      for (int c = 0; c < 3; ++c) {
        const std::string ref = std::string(1, char('A' + c)) + std::to_string(r + 1);
        // The header row and the date column become inline strings, which need no shared string
        // table; the other cells are plain numbers. For r = 1 and c = 2 the reference is C2 and
        // the cell holds the number 72.456.
        rows += r > 0 && c > 0
                    ? "<c r=\"" + ref + "\"><v>" + cells[r][c] + "</v></c>"
                    : "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + cells[r][c] + "</t></is></c>";
      }
      rows += "</row>";
    }
    std::filesystem::create_directories(file.parent_path());
    fixtures::writeXlsx(file, {.sheets = {{"Log", 1, rows}}});
  }

  LogImportView view(*model, docAt(path));
  view.show();
  // No events have been processed since the constructor, so the sheet is still in its reading
  // phase. The waiting check further down runs the event loop and lets the result arrive.
  QVERIFY(view.busy());
  QVERIFY(shown(view, "progressRow"));
  QCOMPARE(child<QLabel>(view, "progressText")->text(), QStringLiteral("Reading the spreadsheet…"));
  QVERIFY(child<QPushButton>(view, "cancelButton")->isEnabled());
  QTRY_VERIFY(!view.busy());

  QVERIFY(view.log() && view.log()->isMeasurementLog());
  QVERIFY(!shown(view, "progressRow"));
  QVERIFY(!shown(view, "error"));
  QCOMPARE(child<QLabel>(view, "summary")->text(), QString::fromStdString(view.log()->summary()));
  QVERIFY(shown(view, "columnChips"));
  const auto chips = view.findChildren<ChipLabel*>();
  QCOMPARE(chips.size(), static_cast<qsizetype>(LogImport::chips(*view.log()).size()));
  auto* table = child<QTableWidget>(view, "preview");
  QCOMPARE(table->rowCount(), 6);  // three days, pressure and weight
  QCOMPARE(table->item(0, 0)->text(), QStringLiteral("1 Jan 2024"));
  // Column 3 holds the value with its unit. The values are searched as a set because the order of
  // pressure and weight within a day is not fixed by this test.
  QStringList values;
  for (int row = 0; row < table->rowCount(); ++row) values << table->item(row, 3)->text();
  QVERIFY2(values.contains(QStringLiteral("72.46 kg")), qPrintable(values.join(u',')));
  QVERIFY2(values.contains(QStringLiteral("120 mmHg")), qPrintable(values.join(u',')));
  if (path.endsWith(QLatin1String(".csv"))) {
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("08:05"));
  }
  auto* import = child<QPushButton>(view, "importButton");
  QVERIFY(import->isVisible() && import->isEnabled());
  QCOMPARE(import->text(), QStringLiteral("Import 6 Readings"));

  // Counted before the import starts, so that the later comparison proves exactly one new line
  // whatever the model logged earlier.
  const int logLines = model->log().size();
  QSignalSpy reloads(model.get(), &AppModel::libraryChanged);
  // The key goes to the sheet itself, not to the button, so this also checks that Return triggers
  // the import. The busy state has to be set at once, before any event is processed.
  QTest::keyClick(&view, Qt::Key_Return);
  QVERIFY(view.busy());
  QCOMPARE(child<QLabel>(view, "progressText")->text(), QStringLiteral("Importing…"));
  QVERIFY(!child<QPushButton>(view, "cancelButton")->isEnabled());
  QVERIFY(!import->isEnabled());
  // Escape does not close the sheet halfway through.
  QTest::keyClick(&view, Qt::Key_Escape);
  QVERIFY(view.isVisible());
  QTRY_VERIFY(view.done().has_value());

  QCOMPARE(*view.done(), QStringLiteral("Imported 6 readings."));
  QCOMPARE(child<QLabel>(view, "doneText")->text(), *view.done());
  QCOMPARE(child<QPushButton>(view, "cancelButton")->text(), QStringLiteral("Done"));
  QVERIFY(!import->isVisible());
  // The log line may come after the sheet's done text, so this waits instead of comparing at once.
  QTRY_COMPARE(model->log().size(), logLines + 1);
  QVERIFY(model->log().back().text.endsWith(
      QStringLiteral("Imported 6 reading(s) from %1.").arg(path.section(u'/', -1))));
  // A second Library on the same root reads the stored rows directly, so the count does not rely
  // on what the sheet or the model reports.
  Library check(LibraryPaths(world.root()), true);
  QCOMPARE(check.db().scalar("SELECT COUNT(*) FROM manual_measurements"), 6);
  // Return no longer imports: it presses "Done", which closes the sheet.
  QSignalSpy finished(&view, &QDialog::finished);
  QTest::keyClick(&view, Qt::Key_Return);
  QVERIFY(!view.busy());
  QCOMPARE(finished.size(), 1);
  QVERIFY(!view.isVisible());
  QCOMPARE(check.db().scalar("SELECT COUNT(*) FROM manual_measurements"), 6);
}

void LogImportTest::tableWithoutDates() {
  AppFixture world(1);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  write(world.root() / "list.csv", "Name;Count\napples;3\npears;4\n");
  LogImportView view(*model, docAt(QStringLiteral("list.csv")));
  view.show();
  QTRY_VERIFY(!view.busy());
  // A readable file without a measurement log is not an error: the summary says so, and the chips,
  // preview and import button stay hidden.
  QVERIFY(!view.error());
  QCOMPARE(child<QLabel>(view, "summary")->text(),
           QStringLiteral("No table with a date column and measurement columns was found."));
  QVERIFY(!shown(view, "columnChips"));
  QVERIFY(!child<QTableWidget>(view, "preview")->isVisibleTo(&view));
  QVERIFY(!shown(view, "importButton"));
  child<QPushButton>(view, "cancelButton")->click();
  QVERIFY(!view.isVisible());
}

void LogImportTest::previewIsCapped() {
  AppFixture world(1);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  // 500 days of two measurements: 1000 readings.
  write(world.root() / "long.csv", pressureLog(500));
  // The view is never shown here; reading does not depend on it. The cap applies to the table's
  // rows only, while the log and the button's count keep all 1000 readings.
  LogImportView view(*model, docAt(QStringLiteral("long.csv")));
  QTRY_VERIFY(!view.busy());
  QCOMPARE(view.log()->readings.size(), std::size_t{1000});
  QCOMPARE(child<QTableWidget>(view, "preview")->rowCount(), LogImport::previewLimit);
  QCOMPARE(child<QPushButton>(view, "importButton")->text(), QString::fromUtf8("Import 1\u202F000 Readings"));
}

void LogImportTest::failures() {
  {
    // A missing file: the reader's message, and only Cancel.
    AppFixture world(1);
    auto model = world.model();
    QVERIFY(AppFixture::settle(*model));
    LogImportView view(*model, docAt(QStringLiteral("gone.csv")));
    view.show();
    QTRY_VERIFY(!view.busy());
    QVERIFY(view.error() && !view.error()->isEmpty());
    QVERIFY(shown(view, "error"));
    QVERIFY(!shown(view, "logGroup"));
    QVERIFY(!shown(view, "importButton"));
    QVERIFY(child<QPushButton>(view, "cancelButton")->isEnabled());
  }
  {
    // No library at all.
    AppFixture world(-1);
    auto model = world.model();
    // Without a library there is nothing to read from, so the constructor itself sets the error
    // and the sheet is never seen busy; hence no wait before the checks.
    LogImportView view(*model, docAt(QStringLiteral("log.csv")));
    QVERIFY(!view.busy());
    QCOMPARE(view.error(), std::optional<QString>(QStringLiteral("The file could not be found.")));
  }
}

void LogImportTest::refusedWhileBackupRuns() {
  AppFixture world(1);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  write(world.root() / "log.csv", pressureLog(2));
  LogImportView view(*model, docAt(QStringLiteral("log.csv")));
  QTRY_VERIFY(!view.busy());
  // Set after reading has ended, so that only the import meets the running backup. The refusal
  // comes within the click: the sheet does not turn busy, shows the reason and leaves the button
  // enabled for another try.
  model->setBackupBusy(true);
  child<QPushButton>(view, "importButton")->click();
  QVERIFY(!view.busy());
  QVERIFY(view.error() && view.error()->contains(QStringLiteral("backup or restore")));
  QVERIFY(child<QPushButton>(view, "importButton")->isEnabled());
  // A second import of the same file waits for the first.
  model->setBackupBusy(false);
  // An empty result means the import has started, a value means it was refused. Both calls run
  // without returning to the event loop between them, so the second finds the first still running.
  QVERIFY(!LogImport::run(*model, docAt(QStringLiteral("log.csv")), nullptr, {}, {}));
  QVERIFY(LogImport::run(*model, docAt(QStringLiteral("log.csv")), nullptr, {}, {}).has_value());
  // Waits for the started import to end before the model and its world are destroyed.
  QTRY_VERIFY(!LogImport::running(*model));
}

void LogImportTest::failedImportIsRetried() {
  AppFixture world(1);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  const auto file = world.root() / "log.csv";
  write(file, pressureLog(2));
  LogImportView view(*model, docAt(QStringLiteral("log.csv")));
  QTRY_VERIFY(!view.busy());
  const int logLines = model->log().size();
  // The file goes away between reading and importing.
  std::filesystem::rename(file, world.root() / "aside.csv");
  // The readings shown came from the first read, yet the import fails once the file is gone, so it
  // needs the file again. The preview and the button have to survive the failure, and the model's
  // log must not grow.
  child<QPushButton>(view, "importButton")->click();
  QTRY_VERIFY(!view.busy());
  QVERIFY(view.error());
  QVERIFY(!view.done());
  QVERIFY(child<QTableWidget>(view, "preview")->isVisibleTo(&view));
  QVERIFY(child<QPushButton>(view, "importButton")->isEnabled());
  QCOMPARE(model->log().size(), logLines);

  std::filesystem::rename(world.root() / "aside.csv", file);
  child<QPushButton>(view, "importButton")->click();
  // The old error is cleared as soon as the retry starts, not when it succeeds. Two days of two
  // measurements then give the 4 readings.
  QVERIFY(!view.error());
  QTRY_VERIFY(view.done());
  QCOMPARE(*view.done(), QStringLiteral("Imported 4 readings."));
}

void LogImportTest::sheetFromModel() {
  // The model's value opens the registered sheet, and the import outlives it.
  AppFixture world(1);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  write(world.root() / "log.csv", pressureLog(2));
  // On the heap so that it can be deleted while the import still runs. The log line must arrive
  // without the view, so the import's completion must not reach back into the deleted sheet.
  auto* view = new LogImportView(*model, docAt(QStringLiteral("log.csv")));
  QTRY_VERIFY(!view->busy());
  const int logLines = model->log().size();
  child<QPushButton>(*view, "importButton")->click();
  delete view;
  QTRY_COMPARE(model->log().size(), logLines + 1);
  QVERIFY(model->log().back().text.endsWith(QStringLiteral("Imported 4 reading(s) from log.csv.")));
}

void LogImportTest::snapshots() {
  AppFixture world(1);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  write(world.root() / "Logs/blood pressure.csv", pressureLog(20));
  for (const bool dark : {false, true}) {
    // The palette is applied before the view is built, and each appearance gets a fresh view so
    // that both phases are drawn in it from the start. The folder and file name also put a space
    // in the path.
    Palettes::apply(dark ? Appearance::dark : Appearance::light);
    LogImportView view(*model, docAt(QStringLiteral("Logs/blood pressure.csv")));
    view.show();
    const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
    // Taken before any wait, while the sheet is still reading; once the event loop has run, this
    // phase may be over.
    view.grab().save(snapshotDir() + QStringLiteral("/log-import-reading") + suffix);
    QTRY_VERIFY(!view.busy());
    QVERIFY(settleLayout(view));
    // The footnote stands below the preview's last row, never over it.
    auto* table = child<QTableWidget>(view, "preview");
    auto* note = child<QWidget>(view, "previewNote");
    // Both positions are mapped into the view's coordinates, as the two widgets may have different
    // parents: the note's top must be at or below the table's bottom edge. The next check keeps
    // the note's own bottom inside the sheet.
    QTRY_VERIFY(note->mapTo(&view, QPoint(0, 0)).y() >= table->mapTo(&view, QPoint(0, table->height())).y());
    QVERIFY(note->mapTo(&view, QPoint(0, note->height())).y() <= view.height());
    view.grab().save(snapshotDir() + QStringLiteral("/log-import-ready") + suffix);
  }
  Palettes::apply(Appearance::light);
}

// Widgets need the QApplication that this macro creates. The moc output is included after it
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(LogImportTest)
#include "log_import_test.moc"
