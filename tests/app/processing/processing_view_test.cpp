// Inbox & Processing: the status texts, the Process button's texts, the attention queue and its row
// buttons, a scan and a reading run through the screen's buttons against the fake server (with
// Stop), Ignore, and snapshots of the screen in both appearances over a real-looking inbox, while
// a run reads and after a run the server refused.

#include <fstream>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTextBlock>
#include <QtTest>

#include "core/library/library.h"
#include "kit/empty_state.h"
#include "kit/palette.h"
#include "kit/tool_tip.h"
#include "model/app_model.h"
#include "screens/processing/processing_view.h"
#include "shell/automation.h"
#include "shell/main_window.h"
#include "shell/sheet_presenter.h"
#include "tests/app/support/app_fixture.h"
#include "tests/support/fake_openai.h"
#include "tests/support/pdf_builder.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;
using Action = ProcessingActionsDelegate::Action;
using orvane::app::testing::snapshotDir;

// Lets the action be carried in a QVariant. The macro specialises a Qt template, so it has to
// stand outside every namespace.
Q_DECLARE_METATYPE(orvane::app::ProcessingActionsDelegate::Action)

namespace {

// The file name doubles as the id, so a list of ids can be read as a list of names. Rows that
// share a name need ids of their own, set afterwards.
DocRow row(const QString& filename, const QString& status, std::optional<QString> detail = std::nullopt) {
  DocRow doc;
  doc.id = filename;
  doc.filename = filename;
  doc.status = status;
  doc.statusDetail = std::move(detail);
  return doc;
}

// Repeats the same lines on every page; only the page count varies.
std::string pdf(const std::vector<std::string>& lines, int pages = 1) {
  fixtures::PdfBuilder builder;
  for (int n = 0; n < pages; ++n) builder.addPage({.lines = lines});
  return builder.build();
}

// Creates the folders on the way and replaces a file that is already there. The stream is a
// temporary that closes at the end of its statement, so the file is complete when the function
// returns and a scan may follow at once.
void write(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// An inbox as a user meets it: a few letters waiting, one that failed, a locked PDF, a spreadsheet
// and a presentation the reader cannot take, beside documents already read.
void writeInbox(const std::filesystem::path& root) {
  // Zero pages and a null detail are stored as NULL, which stands for "no page count" and "no
  // stored reason".
  struct File {
    const char* path;
    const char* status;
    int pages;
    const char* detail;
  };
  // Other tests count on these rows. Eight of the ten need attention, the two processed ones do
  // not. New, interrupted and failed files make five to process, with 2 + 4 + 1 + 1 + 1 = 9 pages.
  // Change a row and those numbers change too.
  const std::vector<File> files = {
      {"Inbox/2025-11-04 Krvný obraz a biochémia.pdf", "new", 2, nullptr},
      {"Inbox/2025-10-21 Discharge letter, Cardiology.pdf", "new", 4, nullptr},
      {"Inbox/2025-09-30 Prescription Ramipril.pdf", "processing", 1, nullptr},
      {"Inbox/2025-08-12 Lipid panel.pdf", "failed", 1,
       "2025-08-12 Lipid panel.pdf: The OpenAI request timed out after 120 seconds."},
      {"Inbox/Insurance statement 2025.pdf", "locked", 3, "password required"},
      {"Inbox/Blood pressure log.xlsx", "unsupported", 0, nullptr},
      {"Inbox/Knee rehab plan.pptx", "unsupported", 0, nullptr},
      {"Inbox/Očkovací preukaz.pdf", "new", 1, nullptr},
      {"Records/2024-06-02 Thyroid ultrasound.pdf", "processed", 2, nullptr},
      {"Records/2024-02-14 Annual check-up.pdf", "processed", 3, nullptr},
  };
  // Every file is written as a one-page PDF, whatever its extension; the page counts in the table
  // reach only the database. The path in the text keeps the contents different from each other.
  for (const File& file : files) write(root / file.path, pdf({"Patient: Eva Marenova", file.path}));
  // The scan has to come first: it creates the rows that the updates below find by path.
  Library library(LibraryPaths(root), false);
  library.scan();
  for (const File& file : files) {
    // The states are written straight into the database, so a failed or locked document needs no
    // real run. The path must match the stored one exactly, or the update changes no row.
    library.db().run("UPDATE documents SET status = ?, page_count = ?, status_detail = ? WHERE path = ?",
                     {file.status, file.pages > 0 ? SQLParam(file.pages) : SQLParam(),
                      file.detail ? SQLParam(file.detail) : SQLParam(), file.path});
  }
}

// Plays the server for a reading run. A request whose answer format is named "page_transcription"
// gets the text of a page; every other request gets the extracted title, summary and date. Both
// are valid answers, so a run against it can finish.
FakeReply answer(const RecordedRequest& request) {
  if (request.json["text"]["format"]["name"] == "page_transcription") {
    const nlohmann::json page = {{"language", "en"},          {"transcription", "Hemoglobin 135 g/L"},
                                 {"translation_en", nullptr}, {"is_blank", false},
                                 {"handwriting", false},      {"legibility_notes", nullptr}};
    return FakeReply::json(responseWithText(page.dump()));
  }
  const nlohmann::json extraction = {
      {"title", "Blood count"}, {"summary_en", "Normal blood count."}, {"primary_date", "2025-11-04"}};
  return FakeReply::json(responseWithText(extraction.dump()));
}

// The status column's text of the queue row with that file name.
QString statusOf(const QTableView& table, const QString& filename) {
  // The cast is unchecked, so the table has to show a ProcessingQueueModel directly, with no proxy
  // in between. A file that is not in the queue gives an empty text, the same as one that has left
  // it.
  const auto* queue = static_cast<const ProcessingQueueModel*>(table.model());
  for (int r = 0; r < queue->rowCount(); ++r) {
    if (queue->rows()[r].filename == filename)
      return queue->index(r, ProcessingQueueModel::status).data().toString();
  }
  return {};
}

// The main window over a real-looking inbox, started on Inbox & Processing with an API key (and
// the fake server's address when given).
struct InboxWindow {
  // The order of the members matters: they are destroyed from last to first, so the window goes
  // before the model it refers to, and the model before the fixture whose folder it uses.
  AppFixture world{-1};
  std::unique_ptr<AppModel> model;
  std::unique_ptr<MainWindow> window;

  // `files` are written into the inbox and scanned; none gives the real-looking inbox.
  explicit InboxWindow(const std::string& server = {}, const std::vector<std::string>& files = {}) {
    // After the fixture, which clears the key of the surrounding environment.
    qputenv("OPENAI_API_KEY", "sk-test");
    // Like the key, the address is set before the model is built below. Without an address the
    // variable is left alone.
    if (!server.empty()) qputenv("OPENAI_BASE_URL", QByteArray::fromStdString(server));
    // The ready-made inbox is already scanned by writeInbox, so only a list of files given by the
    // caller needs the scan further down.
    if (files.empty()) writeInbox(world.root());
    for (const std::string& name : files)
      write(world.root() / "Inbox" / name, pdf({"Hemoglobin 135 g/L", name}));
    // The library is a temporary, gone at the end of this line and so before the model is created
    // on the same folder.
    if (!files.empty()) Library(LibraryPaths(world.root()), false).scan();
    // The false goes with the start() at the end: the window is built and shown first, and the
    // model starts beneath it.
    model = world.model({"-section", "processing"}, false);
    window = std::make_unique<MainWindow>(*model);
    window->resize(1440, 900);
    window->show();
    model->start();
  }
  // Reports failure by its result because QVERIFY returns without a value and cannot be used in a
  // function that returns bool; callers wrap the call in QVERIFY. The screen is selected after the
  // model has settled.
  bool open() {
    if (!AppFixture::settle(*model)) return false;
    model->setSelection(SidebarItem::processing);
    return true;
  }
};

// Compares the end of an entry after two spaces, so "Finished 3/3 documents." has to be the whole
// message and not part of a longer one.
bool logHas(const AppModel& model, const QString& text) {
  return std::any_of(model.log().begin(), model.log().end(),
                     [&](const LogEntry& entry) { return entry.text.endsWith("  " + text); });
}

}  // namespace

// The first tests feed rows and numbers to static functions and need no model. The middle ones put
// a ProcessingView over a model, and those about focus, layout and pictures use the whole main
// window. Key and server address are environment variables shared by the whole process, so a test
// that sets them clears them at its end for the next.
class ProcessingViewTest : public QObject {
  Q_OBJECT

 private slots:
  void detailTexts_data();
  void detailTexts();
  void processButtonTexts_data();
  void processButtonTexts();
  void queueOrderAndRowButtons_data();
  void queueOrderAndRowButtons();
  void screenFollowsTheModel();
  void scanProcessAndStop();
  void emptyQueueSaysWhatFillsIt();
  void namesShowEveryCharacter();
  void keyHintFitsANarrowWindow();
  void ignoreLeavesTheQueue();
  void rowActionsGoThroughTheModel();
  void unlockOpensTheDocumentReadyForItsPassword();
  void refusedKeyStopsTheRun();
  void snapshots_data();
  void snapshots();
  void runSnapshots_data();
  void runSnapshots();
};

void ProcessingViewTest::detailTexts_data() {
  QTest::addColumn<QString>("filename");
  QTest::addColumn<QString>("status");
  QTest::addColumn<QString>("stored");  // "<none>" for no stored reason
  QTest::addColumn<QString>("detail");
  QTest::addColumn<QString>("hint");
  const QString none = "<none>";
  // Unsupported files expect the same text as detail and as hint; the other rows expect an empty
  // hint.
  const QString excel =
      "Spreadsheet — if it is a log of readings (date + blood pressure, weight, glucose…), choose Import.";
  const QString other = "This file type can't be read. Export it as PDF to import it, or ignore it.";
  // The row already shows the file name, so it is cut from the front of the reason together with
  // the colon, and the rest gets a capital: "a.pdf: request failed" becomes "Request failed".
  QTest::newRow("name, colon, error") << "a.pdf"
                                      << "failed"
                                      << "a.pdf: request failed"
                                      << "Request failed"
                                      << "";
  // Here "is" goes as well: "a.pdf is empty" leaves "empty", shown as "Empty".
  QTest::newRow("name is state") << "a.pdf"
                                 << "failed"
                                 << "a.pdf is empty"
                                 << "Empty"
                                 << "";
  QTest::newRow("name, em dash, message") << "a.pdf"
                                          << "failed"
                                          << "a.pdf — bad scan"
                                          << "Bad scan"
                                          << "";
  // Only a name at the front is cut. Elsewhere the sentence needs it, so the text stays as stored,
  // without even a capital.
  QTest::newRow("name later in the text") << "a.pdf"
                                          << "failed"
                                          << "could not read a.pdf"
                                          << "could not read a.pdf"
                                          << "";
  // Nothing is left once the name is cut, and the detail stays empty.
  QTest::newRow("name alone") << "a.pdf"
                              << "failed"
                              << "a.pdf"
                              << ""
                              << "";
  // A locked file shows a fixed text in place of whatever reason is stored; with no reason stored,
  // as in the next row, it shows nothing.
  QTest::newRow("locked with a reason") << "a.pdf"
                                        << "locked"
                                        << "anything"
                                        << "Needs its password — choose Unlock…"
                                        << "";
  QTest::newRow("locked without a reason") << "a.pdf"
                                           << "locked" << none << ""
                                           << "";
  QTest::newRow("new") << "a.pdf"
                       << "new" << none << ""
                       << "";
  QTest::newRow("processing") << "a.pdf"
                              << "processing" << none << ""
                              << "";
  // An empty stored reason counts as none, so the text for the file type steps in.
  QTest::newRow("empty reason falls back") << "a.xlsx"
                                           << "unsupported"
                                           << "" << excel << excel;
  // The extension is matched without regard to case.
  QTest::newRow("pages in capitals") << "Letter.PAGES"
                                     << "unsupported" << none
                                     << "Pages document — export it as PDF or Word to import it."
                                     << "Pages document — export it as PDF or Word to import it.";
  // With no extension to go by, the general text for unreadable types is used.
  QTest::newRow("no extension") << "README"
                                << "unsupported" << none << other << other;
  QTest::newRow("old excel")
      << "log.xls"
      << "unsupported" << none
      << "Old Excel format — save it as .xlsx or CSV into your records folder to import it."
      << "Old Excel format — save it as .xlsx or CSV into your records folder to import it.";
  QTest::newRow("numbers") << "log.numbers"
                           << "unsupported" << none << excel << excel;
  QTest::newRow("keynote") << "talk.key"
                           << "unsupported" << none
                           << "Presentation — export it as PDF into your records folder to import it."
                           << "Presentation — export it as PDF into your records folder to import it.";
  // The extension alone gives no hint: a spreadsheet that has been processed needs no advice.
  QTest::newRow("spreadsheet already read") << "log.xlsx"
                                            << "processed" << none << ""
                                            << "";
}

void ProcessingViewTest::detailTexts() {
  QFETCH(QString, filename);
  QFETCH(QString, status);
  QFETCH(QString, stored);
  QFETCH(QString, detail);
  QFETCH(QString, hint);
  const DocRow doc =
      row(filename, status, stored == "<none>" ? std::nullopt : std::optional<QString>(stored));
  QCOMPARE(ProcessingView::detail(doc), detail);
  QCOMPARE(ProcessingView::hint(doc), hint);
}

void ProcessingViewTest::processButtonTexts_data() {
  QTest::addColumn<bool>("key");
  QTest::addColumn<int>("processable");
  QTest::addColumn<qint64>("pages");
  QTest::addColumn<int>("locked");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("help");
  const QString read = "Read every new file with the language model";
  QTest::newRow("nothing") << true << 0 << qint64(0) << 0 << "Nothing to process" << read;
  QTest::newRow("one page") << true << 1 << qint64(1) << 0 << "Process 1 pending (1 page)" << read;
  QTest::newRow("two pages") << true << 1 << qint64(2) << 0 << "Process 1 pending (2 pages)" << read;
  // Thousands are split by a narrow no-break space, U+202F: 1200 reads as 1 200 and 4810 as 4 810.
  // The three locked files leave the help unchanged, because there is still something to process.
  QTest::newRow("thousands grouped") << true << 1200 << qint64(4810) << 3
                                     << "Process 1\u202F200 pending (4\u202F810 pages)" << read;
  // Locked files do not count as processable, so the title says there is nothing to do while the
  // help explains how to change that.
  QTest::newRow("only locked")
      << true << 0 << qint64(0) << 2 << "Nothing to process"
      << "The files below are password-protected: open one and enter its password first";
  // The missing key decides the help, even with a locked file present; the title still counts what
  // is waiting.
  QTest::newRow("no key") << false << 2 << qint64(5) << 1 << "Process 2 pending (5 pages)"
                          << "Add your OpenAI API key in Settings (Ctrl+,) before processing";
}

void ProcessingViewTest::processButtonTexts() {
  QFETCH(bool, key);
  QFETCH(int, processable);
  QFETCH(qint64, pages);
  QFETCH(int, locked);
  QFETCH(QString, title);
  QFETCH(QString, help);
  // The title depends on the counts alone. Key and locked files show only in the help.
  QCOMPARE(ProcessingView::processTitle(processable, pages), title);
  QCOMPARE(ProcessingView::processHelp(key, processable, locked), help);
}

void ProcessingViewTest::queueOrderAndRowButtons_data() {
  QTest::addColumn<QString>("filename");
  QTest::addColumn<QString>("status");
  QTest::addColumn<QStringList>("buttons");
  QTest::newRow("new") << "a.pdf"
                       << "new" << QStringList{"Open", "Process"};
  // A document still marked "processing" gets the same buttons as a new one, so a reading that was
  // cut short can be started again.
  QTest::newRow("interrupted") << "a.pdf"
                               << "processing" << QStringList{"Open", "Process"};
  QTest::newRow("failed") << "a.pdf"
                          << "failed" << QStringList{"Open", "Process"};
  // A locked file offers Unlock in place of Open and cannot be processed yet.
  QTest::newRow("locked") << "a.pdf"
                          << "locked" << QStringList{"Unlock…", "Ignore"};
  // Capitals in the extension make no difference; spreadsheets are the rows that offer an import.
  QTest::newRow("xlsx") << "log.XLSX"
                        << "unsupported" << QStringList{"Open", "Import…", "Ignore"};
  QTest::newRow("numbers") << "log.numbers"
                           << "unsupported" << QStringList{"Open", "Import…", "Ignore"};
  QTest::newRow("pptx") << "talk.pptx"
                        << "unsupported" << QStringList{"Open", "Ignore"};
}

void ProcessingViewTest::queueOrderAndRowButtons() {
  QFETCH(QString, filename);
  QFETCH(QString, status);
  QFETCH(QStringList, buttons);
  QStringList titles;
  for (const auto& button : ProcessingActionsDelegate::buttons(row(filename, status), true))
    titles << button.title;
  // The lists are compared as a whole, so the order of the buttons counts too.
  QCOMPARE(titles, buttons);

  // Only documents that need attention, by file name in code-point order, equal names kept in order.
  QVector<DocRow> documents = {row("alpha.pdf", "new"), row("Zeta.pdf", "failed"),
                               row("done.pdf", "processed"), row("b.pdf", "ignored"),
                               row("dup.pdf", "duplicate")};
  // Two rows share the name "same.pdf" and differ by id. Id 2 is put at the front and id 1 near
  // the end, so a stable order must give 2 before 1; a tie broken by id would give the reverse.
  DocRow first = row("same.pdf", "new");
  first.id = "1";
  DocRow second = row("same.pdf", "locked");
  second.id = "2";
  documents.prepend(second);
  documents.append(first);
  documents.append(row(filename, status));
  QStringList order;
  // Ids are collected because the names could not tell the two equal rows apart.
  for (const DocRow& doc : ProcessingQueueModel::queue(documents)) order << doc.id;
  // Capital Z comes before small a in code-point order, so Zeta.pdf leads. The processed, ignored
  // and duplicate rows are left out.
  QStringList expected = {"Zeta.pdf", "alpha.pdf", "2", "1"};
  expected.append(filename);
  // Sorts the row under test into its place: a.pdf lands between Zeta.pdf and alpha.pdf, because
  // the full stop comes before the letter l, while talk.pptx goes last. Ids 1 and 2 are turned
  // back into their shared name first. Comparing UCS-4 gives true code-point order, where UTF-16
  // units would misplace characters outside the basic plane.
  std::stable_sort(expected.begin(), expected.end(), [&](const QString& a, const QString& b) {
    auto name = [](const QString& id) { return id == "1" || id == "2" ? QString("same.pdf") : id; };
    return name(a).toUcs4() < name(b).toUcs4();
  });
  QCOMPARE(order, expected);
}

// A line break or a right-to-left override in a file name is shown, not obeyed: the row cannot
// split or pass for another file. The document keeps its real name.
void ProcessingViewTest::namesShowEveryCharacter() {
  AppFixture world(-1);
  // Obeyed, the override would show the letters after it backwards, and "photo", U+202E, "fdp.txt"
  // would look like "phototxt.pdf". The expected form spells the character out between angle
  // quotes instead.
  const std::vector<std::pair<QString, QString>> names = {
      {"photo\u202Efdp.txt", "photo\u2039U+202E\u203Afdp.txt"},
  };
  for (const auto& [name, shown] : names)
    write(world.root() / "Inbox" / name.toStdString(), "Hemoglobin 135 g/L");
  Library(LibraryPaths(world.root()), false).scan();
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  ProcessingView view(*model);
  const auto* queue = static_cast<const ProcessingQueueModel*>(view.findChild<QTableView*>("queue")->model());
  QStringList listed;
  for (const DocRow& row : model->documents()) listed << row.path + " " + row.status;
  // On a mismatch the message lists every document with its status, which shows whether the file
  // was not found or only kept out of the queue.
  QVERIFY2(queue->rowCount() == 1, qPrintable(listed.join(" | ")));
  for (int r = 0; r < queue->rowCount(); ++r) {
    const DocRow& row = queue->rows()[r];
    // Looks the row up by its raw name, which also proves that filename still holds the real
    // character.
    const auto named =
        std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == row.filename; });
    QVERIFY2(named != names.end(), qPrintable(row.filename));
    QCOMPARE(queue->index(r, ProcessingQueueModel::file).data().toString(), named->second);
    // The tooltip shows the path with the name spelled out the same way, passed through
    // plainToolTip.
    QCOMPARE(queue->index(r, ProcessingQueueModel::file).data(Qt::ToolTipRole).toString(),
             plainToolTip(QStringLiteral("Inbox/") + named->second));
    // The title is spelled out as well, although filename in the same row is not.
    QCOMPARE(row.title, named->second);
  }
}

void ProcessingViewTest::screenFollowsTheModel() {
  AppFixture world(-1);
  writeInbox(world.root());
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  ProcessingView view(*model);
  auto* table = view.findChild<QTableView*>("queue");
  auto* process = view.findChild<QPushButton*>("processButton");
  // Watches the table's model for the rest of the test and reports a broken model rule, such as a
  // wrong row signal, as a test failure. It is created before the changes below so that it sees
  // them.
  QAbstractItemModelTester tester(table->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
  // The inbox has ten files; the two processed ones are not listed.
  QCOMPARE(table->model()->rowCount(), 8);
  QVERIFY(view.findChild<EmptyState*>("queueEmpty")->isHidden());
  QCOMPARE(table->model()->index(0, 0).data().toString(), "2025-08-12 Lipid panel.pdf");
  // The stored reason starts with the file name and a colon; the column shows what follows.
  QCOMPARE(table->model()->index(0, ProcessingQueueModel::detail).data().toString(),
           "The OpenAI request timed out after 120 seconds.");

  // Without a key: the orange label, a disabled Process button whose help names Settings.
  QVERIFY(!model->settings().hasAPIKey());
  QVERIFY(!view.findChild<QLabel*>("keyLabel")->isHidden());
  QVERIFY(view.findChild<QLabel*>("modelLabel")->isHidden());
  QVERIFY(!process->isEnabled());
  QVERIFY(process->toolTip().contains("Settings"));
  // Five files with 2 + 4 + 1 + 1 + 1 pages. The locked PDF's three pages and the unsupported
  // files are not counted.
  QCOMPARE(process->text(), "Process 5 pending (9 pages)");

  Settings settings = model->settings();
  settings.openaiAPIKey = "sk-test";
  // Settings are replaced as a whole, so the key is set in a copy of the current ones. The screen
  // follows within the call, which is why the next checks do not wait.
  model->setSettings(settings);
  QVERIFY(process->isEnabled());
  QCOMPARE(view.findChild<QLabel*>("modelLabel")->text(),
           "Model: " + QString::fromStdString(settings.ocrModel));
  // A running backup blocks both scanning and processing, even with a key present.
  model->setBackupBusy(true);
  QVERIFY(!process->isEnabled());
  QVERIFY(!view.findChild<QPushButton*>("scanButton")->isEnabled());
  model->setBackupBusy(false);

  // The banner names the first export only and shows the import's status while it runs.
  auto* banner = view.findChild<QWidget*>("healthBanner");
  QVERIFY(banner->isHidden());
  const QString root = QString::fromStdString(world.root().string());
  // The paths have to lie under the records folder of this fixture: the banner shows them relative
  // to it, as "Health/export.zip".
  model->setPendingHealthExports({root + "/Health/export.zip", root + "/Health/older/export.zip"});
  QVERIFY(!banner->isHidden());
  QCOMPARE(view.findChild<QLabel*>("healthBannerText")->text(),
           "New Apple Health export found: Health/export.zip");
  model->setHealthImportStatus(QString("Reading workouts…"));
  QCOMPARE(view.findChild<QLabel*>("healthImportStatus")->text(), "Reading workouts…");
  QVERIFY(view.findChild<QLabel*>("explanation")
              ->text()
              .startsWith("Drop new files anywhere in " + root + " and"));

  // The log shows the model's lines and never more than its limit.
  auto* log = view.findChild<QPlainTextEdit*>("activityLog");
  // Ten lines more than the limit, numbered from 0, so the last is limit + 9. The oldest have to
  // go while the newest stays at the end.
  for (int n = 0; n < AppModel::logLimit + 10; ++n) model->append(QString("line %1").arg(n));
  QCOMPARE(log->document()->blockCount(), AppModel::logLimit);
  QVERIFY(log->document()->lastBlock().text().endsWith("  line " + QString::number(AppModel::logLimit + 9)));
}

void ProcessingViewTest::scanProcessAndStop() {
  AppFixture world(-1);
  FakeOpenAI fake;
  // Atomic because the test switches it while the server's responder may be reading it.
  std::atomic<bool> stall{false};
  fake.setResponder(
      [&](const RecordedRequest& request) { return stall ? FakeReply::stall() : answer(request); });
  // Address and key are in place before the model is created.
  qputenv("OPENAI_BASE_URL", QByteArray::fromStdString(fake.baseURL()));
  qputenv("OPENAI_API_KEY", "sk-test");
  // The folder has no documents yet, so the queue starts empty and the files written later can
  // come only from the scan button.
  Library(LibraryPaths(world.root()), false).scan();
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  ProcessingView view(*model);
  auto* scan = view.findChild<QPushButton*>("scanButton");
  auto* process = view.findChild<QPushButton*>("processButton");
  auto* stop = view.findChild<QPushButton*>("stopButton");
  auto* table = view.findChild<QTableView*>("queue");
  QCOMPARE(table->model()->rowCount(), 0);

  for (const char* name : {"a lab.pdf", "b letter.pdf", "c note.pdf"})
    write(world.root() / "Inbox" / name, pdf({"Hemoglobin 135 g/L", name}));
  QTest::mouseClick(scan, Qt::LeftButton);
  QTRY_VERIFY(!model->isScanning());
  // The rows may follow a moment after the scan has ended, so they get a wait of their own.
  QTRY_COMPARE(table->model()->rowCount(), 3);
  QTRY_COMPARE(process->text(), "Process 3 pending (3 pages)");

  QTest::mouseClick(process, Qt::LeftButton);
  // The button starts the whole chain: each file is transcribed and extracted by the fake server,
  // and the last line counts all three.
  QTRY_VERIFY_WITH_TIMEOUT(logHas(*model, "Finished 3/3 documents."), 30000);
  QTRY_COMPARE(table->model()->rowCount(), 0);
  QCOMPARE(process->text(), "Nothing to process");

  // A second run whose first request never answers: Stop ends it with "Cancelled.".
  write(world.root() / "Inbox" / "d scan.pdf", pdf({"Leukocytes 6.1"}));
  // The contents differ slightly from the file before, so the two are not copies of each other.
  write(world.root() / "Inbox" / "e scan.pdf", pdf({"Leukocytes 6.2"}));
  model->scan();
  QTRY_COMPARE(table->model()->rowCount(), 2);
  QTRY_VERIFY(process->isEnabled());
  // Set after the first run has finished and before the click, so that the second run meets a
  // silent server from its first request.
  stall = true;
  // Counted before the click: the first run has already made requests, and the wait below must see
  // a new one.
  const std::size_t before = fake.requestCount();
  QTest::mouseClick(process, Qt::LeftButton);
  QTRY_VERIFY(!stop->isHidden());
  QVERIFY(process->isHidden());
  QVERIFY(fake.waitForRequests(before + 1));
  // The row being read says so at once.
  auto statuses = [&] {
    // Which of the two files is read first is left open, so the texts are sorted. One being read
    // and one waiting always gives "new", then "processing".
    QStringList shown{statusOf(*table, "d scan.pdf"), statusOf(*table, "e scan.pdf")};
    shown.sort();
    return shown;
  };
  QTRY_COMPARE(statuses(), (QStringList{"new", "processing"}));
  QTest::mouseClick(stop, Qt::LeftButton);
  // The file being read when Stop was pressed does not count as finished, hence 0 of 2.
  QTRY_VERIFY_WITH_TIMEOUT(logHas(*model, "Finished 0/2 documents."), 20000);
  QVERIFY(logHas(*model, "Cancelled."));
  QTRY_VERIFY(!process->isHidden());
  QVERIFY(stop->isHidden());
  // Lets go of the request the server was still holding before the test ends.
  fake.releaseStalls();
  qunsetenv("OPENAI_BASE_URL");
  qunsetenv("OPENAI_API_KEY");
}

void ProcessingViewTest::emptyQueueSaysWhatFillsIt() {
  AppFixture world(-1);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  ProcessingView view(*model);
  QCOMPARE(view.findChild<QTableView*>("queue")->model()->rowCount(), 0);
  auto* empty = view.findChild<EmptyState*>("queueEmpty");
  // The pointer is checked first, so a renamed widget fails here and does not crash on the next
  // line.
  QVERIFY(empty && !empty->isHidden());
  QCOMPARE(empty->title(), QStringLiteral("Nothing waiting"));
}

void ProcessingViewTest::keyHintFitsANarrowWindow() {
  // The window at its minimum size, without a key: every toolbar item stays inside the screen and
  // the hint that names Settings is whole.
  AppFixture world(-1);
  writeInbox(world.root());
  // Started by hand after the window is shown, so the first layout happens at the size set below.
  auto model = world.model({"-section", "processing"}, false);
  MainWindow window(*model);
  window.resize(1100, 700);
  window.show();
  model->start();
  QVERIFY(AppFixture::settle(*model));
  model->setSelection(SidebarItem::processing);
  auto* view = window.findChild<ProcessingView*>();
  QVERIFY(view);
  QTRY_VERIFY(view->isVisible());
  auto* hint = view->findChild<QLabel*>("keyLabel");
  QVERIFY(hint && hint->isVisible());
  // Lets pending layout events run before anything is measured; otherwise the sizes could be those
  // of an earlier layout.
  QApplication::processEvents();
  // The label's rectangle is moved into the window's coordinates, as its own position is relative
  // to its parent only.
  const QRect inWindow(hint->mapTo(&window, QPoint(0, 0)), hint->size());
  QVERIFY2(window.rect().contains(inWindow), qPrintable(QStringLiteral("hint at %1..%2 in a window %3 wide")
                                                            .arg(inWindow.left())
                                                            .arg(inWindow.right())
                                                            .arg(window.width())));
  // Its whole text: no narrower than the label can be, and as tall as its lines at that width.
  QVERIFY2(
      hint->width() >= hint->minimumSizeHint().width(),
      qPrintable(QStringLiteral("%1 wide of %2").arg(hint->width()).arg(hint->minimumSizeHint().width())));
  // The text wraps, so the height it needs depends on the width it was given; a lower label would
  // cut off its last line.
  QVERIFY(hint->height() >= hint->heightForWidth(hint->width()));
}

void ProcessingViewTest::ignoreLeavesTheQueue() {
  AppFixture world(-1);
  writeInbox(world.root());
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  ProcessingView view(*model);
  auto* table = view.findChild<QTableView*>("queue");
  const auto* queue = static_cast<ProcessingQueueModel*>(table->model());
  const auto found = std::find_if(queue->rows().begin(), queue->rows().end(),
                                  [](const DocRow& doc) { return doc.filename == "Knee rehab plan.pptx"; });
  QVERIFY(found != queue->rows().end());
  // A copy is kept because ignoring the file changes the queue's rows, and the iterator must not
  // be used after that.
  const DocRow presentation = *found;
  view.trigger(Action::ignore, presentation);
  QTRY_COMPARE(table->model()->rowCount(), 7);
  // The document leaves the queue but not the library: it can still be found by its id, with the
  // new status.
  QCOMPARE(model->documentsByID().value(presentation.id).status, "ignored");

  const DocRow sheet = *std::find_if(queue->rows().begin(), queue->rows().end(),
                                     [](const DocRow& doc) { return doc.filename.endsWith(".xlsx"); });
  // Import does not write anything yet; it hands the spreadsheet to the model as the document to
  // import, within the call.
  view.trigger(Action::import, sheet);
  QCOMPARE(model->tableImportDoc()->id, sheet.id);
}

void ProcessingViewTest::rowActionsGoThroughTheModel() {
  AppFixture world(-1);
  writeInbox(world.root());
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  ProcessingView view(*model);
  view.resize(1200, 700);
  // The table has to be laid out, because the position of a row is used for the right-click below.
  view.show();
  auto* table = view.findChild<QTableView*>("queue");
  const auto* queue = static_cast<ProcessingQueueModel*>(table->model());
  // Returns a copy that outlives changes to the queue. The name must be in the queue, as the
  // result is not checked.
  auto find = [&](const QString& name) {
    return *std::find_if(queue->rows().begin(), queue->rows().end(),
                         [&](const DocRow& doc) { return doc.filename == name; });
  };
  // "Ignore" waits for a backup like the same action on the Documents screen.
  const DocRow presentation = find("Knee rehab plan.pptx");
  // With a backup running the action is refused with an alert, and the document keeps its status.
  model->setBackupBusy(true);
  view.trigger(Action::ignore, presentation);
  QVERIFY(model->alertMessage().has_value());
  QVERIFY(AppFixture::tasksEnded(*model));  // proves that nothing is written
  QCOMPARE(model->documentsByID().value(presentation.id).status, "unsupported");
  model->setBackupBusy(false);
  model->setAlertMessage(std::nullopt);
  // "Unlock…" and "Open" go through the model's open: a scope that hides the row is widened.
  model->setDocumentScope("ignored");
  const DocRow locked = find("Insurance statement 2025.pdf");
  view.trigger(Action::unlock, locked);
  QCOMPARE(model->selection(), std::optional(SidebarItem::documents));
  QCOMPARE(model->selectedDocIDs(), QSet<QString>{locked.id});
  QCOMPARE(model->documentScope(), "all");
  // The right-click menu is the documents' actions menu for the clicked row.
  const int row = static_cast<int>(std::distance(
      queue->rows().begin(), std::find_if(queue->rows().begin(), queue->rows().end(),
                                          [&](const DocRow& doc) { return doc.id == presentation.id; })));
  // Sends the table's own signal with the middle of the row's rectangle, in place of a real
  // right-click. The menu is looked up right after, so it has to open without blocking.
  emit table->customContextMenuRequested(table->visualRect(queue->index(row, 0)).center());
  auto* menu = view.findChild<QMenu*>("queueActionsMenu");
  QVERIFY(menu);
  QAction* ignore = nullptr;
  for (QAction* action : menu->actions())
    if (action->objectName() == "ignore") ignore = action;
  QVERIFY(ignore && ignore->isEnabled());
  // Picks the entry as a click would. No backup is running now, so this time the document really
  // becomes ignored.
  ignore->trigger();
  QTRY_COMPARE(model->documentsByID().value(presentation.id).status, "ignored");
  menu->close();
}

void ProcessingViewTest::refusedKeyStopsTheRun() {
  AppFixture world(-1);
  FakeOpenAI fake;
  const std::string refusal =
      R"({"error":{"message":"Incorrect API key provided: sk-wrong.","code":"invalid_api_key"}})";
  // Every request is refused, so any second one would show up in the count below.
  fake.setResponder([&](const RecordedRequest&) { return FakeReply::text(401, refusal); });
  qputenv("OPENAI_BASE_URL", QByteArray::fromStdString(fake.baseURL()));
  qputenv("OPENAI_API_KEY", "sk-wrong");
  for (const char* name : {"a lab.pdf", "b letter.pdf", "c note.pdf"})
    write(world.root() / "Inbox" / name, pdf({"Hemoglobin 135 g/L", name}));
  Library(LibraryPaths(world.root()), false).scan();
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  ProcessingView view(*model);
  auto* table = view.findChild<QTableView*>("queue");
  QTRY_COMPARE(table->model()->rowCount(), 3);
  QTest::mouseClick(view.findChild<QPushButton*>("processButton"), Qt::LeftButton);
  // The run still ends with its closing line, with none of the three files counted as finished.
  QTRY_VERIFY_WITH_TIMEOUT(logHas(*model, "Finished 0/3 documents."), 30000);
  // One plain message; the answer's whole text is in the log once; nothing after the first.
  QCOMPARE(model->alertMessage(),
           std::optional<QString>(
               "OpenAI refused the API key. Check it in Settings (Ctrl+,), then process again."));
  QCOMPARE(std::count_if(model->log().begin(), model->log().end(),
                         [](const LogEntry& entry) { return entry.text.contains("Incorrect API key"); }),
           1);
  // One request for three files: the first refusal ends the run, since the same key would fail for
  // the others too.
  QCOMPARE(fake.requestCount(), 1u);
  // The rows are compared after the model has settled, once the reload that follows the run has
  // reached the table.
  QTRY_VERIFY(AppFixture::settle(*model));
  // The file whose request was refused also returns to "new" and not to "failed", so all three can
  // be processed again with a working key.
  for (const char* name : {"a lab.pdf", "b letter.pdf", "c note.pdf"})
    QCOMPARE(statusOf(*table, name), "new");
  qunsetenv("OPENAI_BASE_URL");
  qunsetenv("OPENAI_API_KEY");
}

void ProcessingViewTest::unlockOpensTheDocumentReadyForItsPassword() {
  // The whole window is needed, because the password field belongs to another screen than the
  // queue.
  InboxWindow inbox;
  QVERIFY(inbox.open());
  MainWindow& window = *inbox.window;
  auto* view = window.findChild<ProcessingView*>();
  QVERIFY(view);
  auto* table = view->findChild<QTableView*>("queue");
  const auto* queue = static_cast<ProcessingQueueModel*>(table->model());
  // The lookup below dereferences its result, so the locked row must have arrived first.
  QTRY_VERIFY(std::any_of(queue->rows().begin(), queue->rows().end(),
                          [](const DocRow& doc) { return doc.status == "locked"; }));
  const DocRow locked = *std::find_if(queue->rows().begin(), queue->rows().end(),
                                      [](const DocRow& doc) { return doc.status == "locked"; });
  // Focus starts in the queue, so finding it in the password field later is the effect of the
  // action.
  table->setFocus();
  view->trigger(Action::unlock, locked);
  QCOMPARE(inbox.model->selection(), std::optional(SidebarItem::documents));
  // What is typed next goes into the document's password field.
  QTRY_VERIFY(window.focusWidget() && window.focusWidget()->objectName() == "password");
  auto* field = qobject_cast<QLineEdit*>(window.focusWidget());
  QVERIFY(field && field->isVisible());
  QTest::keyClicks(field, "secret");
  QCOMPARE(field->text(), QString("secret"));
  // The model's request to focus the field is used up once it has been met, so it does not stay
  // set for a later visit.
  QVERIFY(!inbox.model->passwordFocusDoc());
  qunsetenv("OPENAI_API_KEY");
}

void ProcessingViewTest::snapshots_data() {
  QTest::addColumn<bool>("dark");
  QTest::newRow("light") << false;
  QTest::newRow("dark") << true;
}

void ProcessingViewTest::snapshots() {
  QFETCH(bool, dark);
  // The palette is set before the window is built, so all widgets are created with the right
  // colours.
  Palettes::apply(dark ? Appearance::dark : Appearance::light);
  InboxWindow inbox;
  QVERIFY(inbox.open());
  AppModel* model = inbox.model.get();
  MainWindow& window = *inbox.window;
  // These two lines are only appended to give the activity log some content for the picture; no
  // run stands behind them.
  model->append("2025-08-12 Lipid panel.pdf: FAILED — The OpenAI request timed out after 120 seconds.");
  model->append("Finished 1/2 documents.");
  // The appearance is part of the name, so the second pass does not overwrite the picture of the
  // first.
  const QString path = snapshotDir() + "/inbox-processing-" + (dark ? "dark" : "light") + ".png";
  QVERIFY(Automation::writeSnapshot(window, path));
  // Reading the file back proves that it is a loadable image of the window's full size.
  QCOMPARE(QImage(path).size(), QSize(1440, 900));
  qunsetenv("OPENAI_API_KEY");
}

void ProcessingViewTest::runSnapshots_data() {
  // Both appearances again, from the same rows as the plain snapshots.
  snapshots_data();
}

void ProcessingViewTest::runSnapshots() {
  QFETCH(bool, dark);
  const QString suffix = dark ? "dark" : "light";
  Palettes::apply(dark ? Appearance::dark : Appearance::light);
  FakeOpenAI fake;
  // Splits the test in two: at first the server holds each request so that the run can be caught
  // reading, then it refuses the key.
  std::atomic<bool> refuse{false};
  fake.setResponder([&](const RecordedRequest&) {
    return refuse
               ? FakeReply::text(
                     401, R"({"error":{"message":"Incorrect API key provided.","code":"invalid_api_key"}})")
               : FakeReply::stall();
  });
  const std::vector<std::string> files = {"2025-11-04 Krvný obraz a biochémia.pdf",
                                          "2025-10-21 Discharge letter, Cardiology.pdf",
                                          "Očkovací preukaz.pdf"};
  // Given file names, the window writes just these three, all new, and leaves out the ready-made
  // inbox.
  InboxWindow inbox(fake.baseURL(), files);
  QVERIFY(inbox.open());
  AppModel* model = inbox.model.get();
  MainWindow& window = *inbox.window;
  auto* view = window.findChild<ProcessingView*>();
  QVERIFY(view);
  auto* table = view->findChild<QTableView*>("queue");
  auto* process = view->findChild<QPushButton*>("processButton");
  auto* stop = view->findChild<QPushButton*>("stopButton");
  QTRY_VERIFY(process->isEnabled());

  // While a run reads: the first document waits on the server.
  process->click();
  // A request at the server shows that the run is under way and not merely started.
  QTRY_VERIFY_WITH_TIMEOUT(fake.requestCount() >= 1, 20000);
  // Any of the names will do, since the order of reading is left open. A name that is not in the
  // queue gives an empty text and does not count.
  const auto reading = [&] {
    for (const char* name :
         {"2025-11-04 Krvný obraz a biochémia.pdf", "2025-10-21 Discharge letter, Cardiology.pdf",
          "Očkovací preukaz.pdf", "2025-08-12 Lipid panel.pdf"}) {
      if (statusOf(*table, name) == QLatin1String("processing")) return true;
    }
    return false;
  };
  QTRY_VERIFY(reading());
  const QString running = snapshotDir() + "/inbox-running-" + suffix + ".png";
  QVERIFY(Automation::writeSnapshot(window, running));
  QCOMPARE(QImage(running).size(), QSize(1440, 900));
  // Stop comes before the release, so the held request is already cancelled when the server lets
  // go of it.
  stop->click();
  fake.releaseStalls();
  QTRY_VERIFY_WITH_TIMEOUT(!model->isProcessing(), 20000);
  QTRY_VERIFY(AppFixture::settle(*model));

  // After a refused key: one alert over the window (what the documents keep is checked above).
  refuse = true;
  // The stopped files are still pending, so the button has to come back, visible and enabled,
  // before the second run.
  QTRY_VERIFY(process->isEnabled() && !process->isHidden());
  process->click();
  QTRY_VERIFY_WITH_TIMEOUT(model->alertMessage().has_value(), 20000);
  QTRY_VERIFY(!model->isProcessing());
  QTRY_VERIFY(AppFixture::settle(*model));
  auto* alert = qobject_cast<QMessageBox*>(window.sheets()->activeSheet());
  // The sheet may open a moment after the message is set, so the pointer is fetched again on every
  // try. The cast gives null while there is no sheet or one of another kind.
  QTRY_VERIFY((alert = qobject_cast<QMessageBox*>(window.sheets()->activeSheet())) && alert->isVisible());
  const QString refused = snapshotDir() + "/inbox-refused-key-" + suffix;
  // Grabbing a widget paints that widget with its children; the message box gets a picture of its
  // own in the next line.
  QVERIFY(window.grab().save(refused + ".png"));
  QVERIFY(alert->grab().save(refused + "-alert.png"));
  // Closing the box also clears the message in the model, which the wait below confirms.
  alert->reject();
  QTRY_VERIFY(!model->alertMessage());
  qunsetenv("OPENAI_BASE_URL");
  qunsetenv("OPENAI_API_KEY");
}

// Creates the application object with widget support and runs the slots. The include after it
// brings in the generated meta-object code, needed here because the Q_OBJECT class is declared in
// a source file.
QTEST_MAIN(ProcessingViewTest)
#include "processing_view_test.moc"
