// The document detail over a library read through the fake server: page texts split into prose
// and tables, the header, the banners and the unlock, the preview and the text following one page
// number, the extracted data, the user's edits saved and refused, and a rapid switch between
// documents that never shows one document's data in another's detail.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPdfDocument>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "core/library/library.h"
#include "kit/palette.h"
#include "kit/pdf_view.h"
#include "model/app_model.h"
#include "model/document_detail.h"
#include "screens/documents/bulk_actions.h"
#include "screens/documents/detail/detail_header.h"
#include "screens/documents/detail/detail_view.h"
#include "screens/documents/detail/edit_view.h"
#include "screens/documents/detail/extracted_data.h"
#include "screens/documents/detail/page_text.h"
#include "screens/documents/detail/status_banner.h"
#include "screens/documents/detail/text_pane.h"
#include "screens/documents/documents_screen.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/settle.h"
#include "tests/app/support/widget_lookup.h"
#include "tests/support/detail_records.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::settleScreens;
using orvane::app::testing::snapshotDir;
using PageText::Prose;
using PageText::Table;

Q_DECLARE_METATYPE(QList<orvane::app::PageText::Block>)

namespace {

// The records of a lab report of `labPages` pages copied into `root`. Reading the documents through
// the fake server is most of what a world costs, so each length is read once for the program, and
// every world gets a copy of its own (with the files' times, as if written in place).
fixtures::DetailRecords copyOfDetailRecords(const std::filesystem::path& root, int labPages) {
  struct Written {
    QTemporaryDir dir;
    fixtures::DetailRecords ids;
  };
  static std::map<int, std::unique_ptr<Written>> written;
  std::unique_ptr<Written>& once = written[labPages];
  if (!once) {
    once = std::make_unique<Written>();
    once->ids = fixtures::writeDetailRecords(once->dir.path().toStdString() + "/records", labPages);
  }
  const std::filesystem::path source = once->dir.path().toStdString() + "/records";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
    const std::filesystem::path to = root / std::filesystem::relative(entry.path(), source);
    if (entry.is_directory()) {
      std::filesystem::create_directories(to);
    } else {
      std::filesystem::copy_file(entry.path(), to, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::last_write_time(to, entry.last_write_time());
    }
  }
  return once->ids;
}

// A library read through the fake server, opened by a started model.
struct World {
  AppFixture fixture{-1};
  fixtures::DetailRecords ids;
  std::unique_ptr<AppModel> model;

  explicit World(int labPages = 3) {
    ids = copyOfDetailRecords(fixture.root(), labPages);
    model = fixture.model({"-noPrewarm", "1"});
  }
  bool settle() { return AppFixture::settle(*model); }
  QString id(const std::string& value) const { return QString::fromStdString(value); }
  DocRow row(const std::string& value) const {
    const auto found = model->document(id(value));
    if (!found) qFatal("no document %s", value.c_str());
    return *found;
  }
};

// The pages of a text pane whose text has been built, in order.
QList<int> builtPages(const QWidget& pane) {
  QList<int> pages;
  for (const QWidget* entry : pane.findChildren<QWidget*>("pageEntry"))
    if (entry->findChild<QPushButton*>("pageButton")) pages.append(entry->property("page").toInt());
  std::sort(pages.begin(), pages.end());
  return pages;
}

// A detail of one document shown in a window of its own, loaded.
struct Shown {
  QWidget window;
  DocumentDetailView* detail;
  Shown(AppModel& model, const DocRow& row) {
    window.resize(1200, 800);
    detail = new DocumentDetailView(model, row, &window);
    detail->resize(1200, 800);
    window.show();
  }
  bool loaded() {
    return QTest::qWaitFor([&] { return detail->isLoaded(); }, 20000);
  }
};

// The visit note's detail on its edit tab, in a started model showing the Documents screen.
struct EditTab {
  World world;
  QString id;
  std::unique_ptr<Shown> shown;
  DocumentEditView* edit = nullptr;
  QLineEdit* title = nullptr;
  QLineEdit* date = nullptr;
  QPlainTextEdit* notes = nullptr;
  QLabel* status = nullptr;

  bool open() {
    if (!world.settle()) return false;
    world.model->setSelection(SidebarItem::documents);
    id = world.id(world.ids.visitNote);
    shown = std::make_unique<Shown>(*world.model, world.row(world.ids.visitNote));
    if (!shown->loaded()) return false;
    shown->detail->setTab("details");
    edit = shown->detail->findChild<DocumentEditView*>("editView");
    title = edit->findChild<QLineEdit*>("editTitle");
    date = edit->findChild<QLineEdit*>("editDate");
    notes = edit->findChild<QPlainTextEdit*>("editNotes");
    status = edit->findChild<QLabel*>("saveStatus");
    // The record has been read once its processing rows show.
    return QTest::qWaitFor([&] { return edit->findChild<QLabel*>("fileTokens") != nullptr; }, 20000);
  }
};

DocRow row(const QString& status, const QString& filename = QStringLiteral("scan.pdf")) {
  DocRow r;
  r.id = QStringLiteral("a1");
  r.title = QStringLiteral("Scan");
  r.filename = filename;
  r.path = QStringLiteral("Inbox/") + filename;
  r.fileType = QStringLiteral("pdf");
  r.status = status;
  return r;
}

QStringList visibleButtons(QWidget* root) {
  QStringList names;
  for (auto* button : root->findChildren<QPushButton*>()) {
    if (button->isVisibleTo(root)) names.append(button->text());
  }
  return names;
}

}  // namespace

class DocumentDetailTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { Palettes::apply(Appearance::light); }
  // First: the password saved by the unlock below would open the locked statement.
  void snapshots_data();
  void snapshots();
  void pageTextBlocks_data();
  void pageTextBlocks();
  void cells_data();
  void cells();
  void datesAccepted_data();
  void datesAccepted();
  void extractedRowTexts();
  void header();
  void tagBeingTypedOutlivesAChangeOfTheRow();
  void banners_data();
  void banners();
  void lockedAndUnlocked();
  void failedDocument();
  void previewAndTextFollowOnePage();
  void textPane();
  void fileNamedLikeAPictureWithoutOne();
  void extractedData();
  void editsSavedAndRefused();
  void typedEditsOutliveTabSwitchesAndReloads();
  void rapidSwitchNeverShowsTheWrongDocument();
};

void DocumentDetailTest::pageTextBlocks_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QList<PageText::Block>>("expected");
  using Blocks = QList<PageText::Block>;
  QTest::newRow("empty") << "" << Blocks{};
  QTest::newRow("blank lines only") << " \n\t\n" << Blocks{};
  QTest::newRow("prose, table, prose")
      << "Intro\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nOutro"
      << Blocks{Prose{"Intro"}, Table{QStringList{"a", "b"}, {{"1", "2"}}}, Prose{"Outro"}};
  QTest::newRow("one table line is prose")
      << "Hello\n| x |\nWorld" << Blocks{Prose{"Hello"}, Prose{"| x |\nWorld"}};
  QTest::newRow("one-cell lines are prose") << "| x |\n| y |" << Blocks{Prose{"| x |\n| y |"}};
  QTest::newRow("no separator: no header")
      << "| Name | Value |\n| Hb | 140 |" << Blocks{Table{std::nullopt, {{"Name", "Value"}, {"Hb", "140"}}}};
  QTest::newRow("separator first is removed")
      << "|---|---|\n| a | b |" << Blocks{Table{std::nullopt, {{"a", "b"}}}};
  QTest::newRow("empty header dropped")
      << "| | |\n|---|---|\n| a | b |" << Blocks{Table{std::nullopt, {{"a", "b"}}}};
  QTest::newRow("empty header and no rows") << "| | |\n|---|---|" << Blocks{Prose{"| | |\n|---|---|"}};
  QTest::newRow("two separators") << "|---|---|\n|---|---|" << Blocks{Table{QStringList{"---", "---"}, {}}};
  QTest::newRow("ragged rows padded")
      << "| a | b | c |\n|---|---|---|\n| 1 |\n| 1 | 2 | 3 | 4 |"
      << Blocks{Table{QStringList{"a", "b", "c", ""}, {{"1", "", "", ""}, {"1", "2", "3", "4"}}}};
  QTest::newRow("indented lines and prose")
      << "  keep\n\t| a | b |\n  |---|---|\n  | 1 | 2 |"
      << Blocks{Prose{"  keep"}, Table{QStringList{"a", "b"}, {{"1", "2"}}}};
  QTest::newRow("pipe mid-paragraph starts a run")
      << "one\n| a | b |\n| c | d |\ntwo"
      << Blocks{Prose{"one"}, Table{std::nullopt, {{"a", "b"}, {"c", "d"}}}, Prose{"two"}};
  QTest::newRow("two tables together are one")
      << "| a | b |\n|---|---|\n| 1 | 2 |\n| c | d |\n|---|---|\n| 3 | 4 |"
      << Blocks{Table{QStringList{"a", "b"}, {{"1", "2"}, {"c", "d"}, {"3", "4"}}}};
  QTest::newRow("blank line makes two tables")
      << "| a | b |\n| 1 | 2 |\n\n| c | d |\n| 3 | 4 |"
      << Blocks{Table{std::nullopt, {{"a", "b"}, {"1", "2"}}}, Table{std::nullopt, {{"c", "d"}, {"3", "4"}}}};
  QTest::newRow("carriage return keeps the closing pipe")
      << "| a | b |\r\n|---|---|\r\n| 1 | 2 |"
      << Blocks{Table{std::nullopt, {{"a", "b", "\r"}, {"---", "---", "\r"}, {"1", "2", ""}}}};
}

void DocumentDetailTest::pageTextBlocks() {
  QFETCH(QString, text);
  QFETCH(QList<PageText::Block>, expected);
  const auto blocks = PageText::blocks(text);
  QCOMPARE(blocks.size(), expected.size());
  for (qsizetype i = 0; i < blocks.size(); ++i)
    QVERIFY2(blocks[i] == expected[i], qPrintable(QString::number(i)));
}

void DocumentDetailTest::cells_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<QStringList>("expected");
  QTest::newRow("escapes") << "| a \\| b | c\\\\d |" << QStringList{"a | b", "c\\d"};
  QTest::newRow("escaped closing pipe kept") << "| x | y \\|" << QStringList{"x", "y |"};
  QTest::newRow("only one outer pipe removed") << "||a||" << QStringList{"", "a", ""};
  QTest::newRow("trailing backslash dropped") << "| a | b\\" << QStringList{"a", "b"};
}

void DocumentDetailTest::cells() {
  QFETCH(QString, line);
  QFETCH(QStringList, expected);
  QCOMPARE(PageText::cells(line), expected);
  // Separator rows: hyphens and colons, spaces ignored, one failing cell spoils the row.
  QVERIFY(PageText::isSeparator({"---", ":--", ":-:", "- -"}));
  for (const char* bad : {":", "===", "", "-a-", "-\t-"})
    QVERIFY2(!PageText::isSeparator({"---", QString(bad)}), bad);
}

void DocumentDetailTest::datesAccepted_data() {
  QTest::addColumn<QString>("date");
  QTest::addColumn<bool>("accepted");
  QTest::newRow("year") << "2023" << true;
  QTest::newRow("month") << "2023-07" << true;
  QTest::newRow("day") << "2024-02-29" << true;
  QTest::newRow("none") << "" << true;
  QTest::newRow("free text") << "last spring" << false;
  QTest::newRow("month 13") << "2023-13" << false;
  QTest::newRow("no such day") << "2023-02-29" << false;
  QTest::newRow("other order") << "05/03/2024" << false;
  QTest::newRow("short year") << "23-01-01" << false;
}

void DocumentDetailTest::datesAccepted() {
  QFETCH(QString, date);
  QFETCH(bool, accepted);
  QCOMPARE(DocumentDetail::isValidDate(date), accepted);
}

void DocumentDetailTest::extractedRowTexts() {
  ExtractedObservation plain;
  plain.name = "Sodium";
  plain.valueText = "140";
  QCOMPARE(ExtractedDataView::observationRow(plain).middle, "140 ");
  plain.refRange = "135-145";
  QCOMPARE(ExtractedDataView::observationRow(plain).middle, "140   (ref 135-145)");
  for (const auto& [flag, red] : std::vector<std::pair<std::string, bool>>{
           {"high", true}, {"low", true}, {"abnormal", true}, {"normal", false}, {"High", false}}) {
    plain.flag = flag;
    QCOMPARE(ExtractedDataView::observationRow(plain).flagged, red);
    QCOMPARE(ExtractedDataView::observationRow(plain).right, QString::fromStdString(flag));
  }
  ExtractedCondition condition;
  condition.name = "Asthma";
  QCOMPARE(ExtractedDataView::conditionRow(condition).middle, "");
  condition.nameOriginal = "Astma";
  QCOMPARE(ExtractedDataView::conditionRow(condition).middle, "Astma");
  condition.icd10 = "J45";
  QCOMPARE(ExtractedDataView::conditionRow(condition).middle, "J45 · Astma");
  ExtractedMedication medication;
  medication.frequency = "twice daily";
  QCOMPARE(ExtractedDataView::medicationRow(medication).middle, "twice daily");
  QCOMPARE(ExtractedDataView::procedureRow({}).middle, "Undated");
  ExtractedDate date;
  date.date = "2024-03-05";
  date.kind = "follow_up_planned";
  QCOMPARE(ExtractedDataView::dateRow(date).right, "follow up planned");
  QCOMPARE(ExtractedDataView::dateRow(date).left, "5 Mar 2024");
}

void DocumentDetailTest::header() {
  World world;
  QVERIFY(world.settle());
  Shown shown(*world.model, world.row(world.ids.labReport));
  QVERIFY(shown.loaded());
  DocumentDetailHeader* header = shown.detail->header();
  QCOMPARE(header->findChild<QLabel*>("detailTitle")->text(), "Blood count and biochemistry");
  QCOMPARE(header->chipTexts(), (QStringList{"5 Mar 2024", "Lab Report", "Hematology", "Internal medicine",
                                             "Slovak", "processed"}));
  QCOMPARE(header->findChild<QLabel*>("providerLine")->text(),
           "MUDr. Jana Kováčová · University Hospital Bratislava");
  // The long summary folds to two lines with a More button that expands it.
  auto* more = header->findChild<QPushButton*>("summaryMore");
  QVERIFY(more);
  QCOMPARE(more->text(), "More");
  more->click();
  QCOMPARE(more->text(), "Less");
  QVERIFY(header->summaryExpanded());
  // The merged copy is listed by its file name and opens on a click.
  QTRY_VERIFY(header->findChild<QWidget*>("versionsRow"));
  auto* version = header->findChild<QPushButton*>("versionLink");
  QCOMPARE(version->text(), "2024-03-05 Krvny obraz (kopia).pdf");
  version->click();
  QCOMPARE(world.model->selectedDocIDs(), QSet<QString>{world.id(world.ids.labVersion)});
  auto* process = header->findChild<QToolButton*>("processMenu");
  QVERIFY(process->isEnabled());
  QCOMPARE(process->toolTip(), "Process with the LLM");

  // Four specialties at most, blanks dropped, each trimmed.
  QCOMPARE(DocumentDetailHeader::specialties(QString("A; ;B ;\tC;D;E")), (QStringList{"A", "B", "C", "D"}));
  // A locked document cannot be processed until its password is entered.
  Shown locked(*world.model, world.row(world.ids.statement));
  auto* lockedProcess = locked.detail->header()->findChild<QToolButton*>("processMenu");
  QVERIFY(!lockedProcess->isEnabled());
  QCOMPARE(lockedProcess->toolTip(), "Enter the PDF's password first");
  QCOMPARE(locked.detail->header()->chipTexts(), (QStringList{"2024", "locked"}));
}

void DocumentDetailTest::tagBeingTypedOutlivesAChangeOfTheRow() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  DocRow shown = row("processed");
  model->setDocuments({shown});
  QWidget window;
  auto* header = new DocumentDetailHeader(*model, shown, &window);
  window.resize(900, 300);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  auto field = [&] { return header->findChild<TagEditor*>()->field(); };
  field()->setFocus();
  QTest::keyClicks(field(), "cardio");
  // A reload brings the row back changed: the header follows it and the typing goes on.
  shown.title = QStringLiteral("Renamed elsewhere");
  shown.tags = QStringLiteral("older");
  header->setDoc(shown);
  QTRY_COMPARE(header->findChildren<TagEditor*>().size(), 1);
  QCOMPARE(field()->text(), "cardio");
  QTRY_VERIFY(field()->hasFocus());
  QTest::keyClicks(field(), "logy");
  QCOMPARE(field()->text(), "cardiology");
  QCOMPARE(header->findChild<QLabel*>("detailTitle")->text(), "Renamed elsewhere");
}

void DocumentDetailTest::banners_data() {
  QTest::addColumn<QString>("status");
  QTest::addColumn<QString>("filename");
  QTest::addColumn<bool>("aboutOther");
  QTest::addColumn<QStringList>("banners");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("buttons");
  QTest::newRow("processed") << "processed"
                             << "a.pdf" << false << QStringList{} << "" << QStringList{};
  QTest::newRow("someone else's and failed")
      << "failed"
      << "a.pdf" << true << QStringList{"aboutOtherBanner", "failedBanner"} << "Processing failed."
      << QStringList{"It Is Mine", "Ignore", "Retry"};
  QTest::newRow("ignored hides the other banner")
      << "ignored"
      << "a.pdf" << true << QStringList{"ignoredBanner"}
      << "Ignored — kept in the folder, left out of labs, timeline, search and Ask."
      << QStringList{"Stop Ignoring"};
  QTest::newRow("version of an unknown main") << "duplicate"
                                              << "a.pdf" << false << QStringList{"duplicateBanner"}
                                              << "Another version of “”." << QStringList{"Not a Duplicate"};
  QTest::newRow("spreadsheet") << "unsupported"
                               << "log.XLSX" << false << QStringList{"unsupportedBanner"}
                               << "This file type (.XLSX) can't be read yet."
                               << QStringList{"Import…", "Open", "Ignore"};
  QTest::newRow("no extension") << "unsupported"
                                << "README" << false << QStringList{"unsupportedBanner"}
                                << "This file type (.) can't be read yet." << QStringList{"Open", "Ignore"};
  QTest::newRow("locked") << "locked"
                          << "a.pdf" << false << QStringList{"lockedBanner"} << "Password-protected PDF."
                          << QStringList{"Unlock", "Ignore", "Move to Trash…"};
}

void DocumentDetailTest::banners() {
  QFETCH(QString, status);
  QFETCH(QString, filename);
  QFETCH(bool, aboutOther);
  QFETCH(QStringList, banners);
  QFETCH(QString, text);
  QFETCH(QStringList, buttons);
  AppFixture fixture(-1);
  auto model = fixture.model({}, false);
  DocRow doc = row(status, filename);
  if (aboutOther) doc.aboutOther = QStringLiteral("It names Jan Novak as the patient.");
  QWidget window;
  auto& area = *new DocumentBanners(*model, doc, &window);
  area.resize(900, 200);
  window.resize(900, 200);
  window.show();
  QCOMPARE(area.isVisible(), !banners.isEmpty());
  QStringList shown;
  for (const char* name : {"aboutOtherBanner", "ignoredBanner", "duplicateBanner", "lockedBanner",
                           "unsupportedBanner", "failedBanner"}) {
    if (auto* banner = area.findChild<QWidget*>(name); banner && banner->isVisible()) shown.append(name);
  }
  // The about-other banner stands above the status banner.
  if (shown.size() == 2)
    QVERIFY(area.findChild<QWidget*>(shown[0])->y() < area.findChild<QWidget*>(shown[1])->y());
  QCOMPARE(QSet<QString>(shown.begin(), shown.end()), QSet<QString>(banners.begin(), banners.end()));
  if (banners.isEmpty()) return;
  QStringList texts;
  for (auto* label : area.findChildren<QLabel*>("bannerText")) texts.append(label->text());
  QVERIFY2(texts.contains(text), qPrintable(texts.join(" | ")));
  QCOMPARE(visibleButtons(&area), buttons);
  if (status == "locked") {
    // Unlock waits for a password; a password of spaces is one.
    auto* unlock = area.findChild<QPushButton*>("unlock");
    QVERIFY(!unlock->isEnabled());
    area.passwordField()->setText(" ");
    QVERIFY(unlock->isEnabled());
    QCOMPARE(area.passwordField()->echoMode(), QLineEdit::Password);
    // Move to Trash asks the screen for a confirmation first.
    area.findChild<QPushButton*>("trash")->click();
    QCOMPARE(model->trashTargets(), QStringList{"a1"});
    QVERIFY(model->showTrashConfirm());
    // Narrow, the label goes above the controls.
    area.resize(420, 200);
    QTRY_VERIFY(!area.findChild<QWidget*>("lockedRow")->property("wide").toBool());
    area.resize(1000, 200);
    QTRY_VERIFY(area.findChild<QWidget*>("lockedRow")->property("wide").toBool());
  }
}

void DocumentDetailTest::lockedAndUnlocked() {
  World world;
  QVERIFY(world.settle());
  const QString id = world.id(world.ids.statement);
  Shown shown(*world.model, world.row(world.ids.statement));
  QVERIFY(shown.loaded());
  // Nothing opens without the password: no preview, and the text pane says why.
  QCOMPARE(shown.detail->previewCase(), "none");
  QVERIFY(!shown.detail->pdf());
  QCOMPARE(shown.detail->textPane()->findChild<QLabel*>("emptyStateTitle")->text(), "Password-protected");
  QLineEdit* field = shown.detail->banners()->passwordField();
  // A wrong password is reported in the alert and stays in the field.
  field->setText("wrong");
  QTest::keyClick(field, Qt::Key_Return);
  QTRY_COMPARE_WITH_TIMEOUT(world.model->alertMessage(), "That password didn't unlock the PDF.", 20000);
  QTRY_VERIFY(!world.model->isManagingDocuments());
  QCOMPARE(field->text(), "wrong");
  world.model->setAlertMessage(std::nullopt);
  // The right one opens the PDF in place and is kept for other PDFs.
  field->setText(fixtures::statementPassword);
  shown.detail->banners()->findChild<QPushButton*>("unlock")->click();
  QVERIFY(!world.model->alertMessage());
  QTRY_VERIFY_WITH_TIMEOUT(shown.detail->pdf(), 20000);
  QCOMPARE(shown.detail->previewCase(), "pdf");
  QCOMPARE(shown.detail->pdf()->pageCount(), 1);
  QVERIFY(world.model->settings().pdfPasswords == std::vector<std::string>{fixtures::statementPassword});
  QTRY_COMPARE(world.model->document(id)->status, "new");
  shown.detail->setDoc(*world.model->document(id));
  QVERIFY(!shown.detail->banners()->isVisible());
  // A detail made afresh opens it with the saved password.
  Shown again(*world.model, *world.model->document(id));
  QTRY_VERIFY_WITH_TIMEOUT(again.detail->pdf(), 20000);
}

void DocumentDetailTest::failedDocument() {
  World world;
  QVERIFY(world.settle());
  const DocRow failed = world.row(world.ids.lipidPanel);
  QCOMPARE(failed.status, "failed");
  Shown shown(*world.model, failed);
  QVERIFY(shown.loaded());
  auto* banner = shown.detail->banners()->findChild<QWidget*>("failedBanner");
  QVERIFY(banner && banner->isVisible());
  QVERIFY(banner->findChild<QLabel*>("bannerText")->text().contains("it is blank"));
  // The PDF itself opens: the preview shows it although the reading failed.
  QCOMPARE(shown.detail->previewCase(), "pdf");
  QCOMPARE(shown.detail->textPane()->findChild<QLabel*>("emptyStateTitle")->text(), "Not transcribed yet");
  // "Process Now" sits right under its empty state's text, not far down the pane.
  auto* pane = shown.detail->textPane();
  auto* empty = pane->findChild<QWidget*>("textPaneEmpty");
  auto* processNow = pane->findChild<QPushButton*>("processNow");
  QVERIFY(empty && processNow && processNow->isVisible());
  const int gap =
      processNow->mapTo(pane, QPoint(0, 0)).y() - empty->mapTo(pane, QPoint(0, empty->height())).y();
  QVERIFY2(gap >= 0 && gap <= 24, qPrintable(QString::number(gap)));
}

void DocumentDetailTest::previewAndTextFollowOnePage() {
  World world;
  QVERIFY(world.settle());
  const QString id = world.id(world.ids.labReport);
  // Asked for a page beyond the end: the last page, and the request is taken from the model.
  world.model->open(id, 7);
  Shown shown(*world.model, world.row(world.ids.labReport));
  QVERIFY(!world.model->requestedPage());
  QCOMPARE(shown.detail->previewCase(), "opening");
  QVERIFY(shown.loaded());
  QCOMPARE(shown.detail->previewCase(), "pdf");
  QCOMPARE(shown.detail->page(), 3);
  PDFKitView* pdf = shown.detail->pdfView();
  QCOMPARE(pdf->document(), shown.detail->pdf());
  QCOMPARE(pdf->page(), 3);
  // A page button of the text moves the preview.
  auto* pane = shown.detail->textPane();
  QTRY_VERIFY(pane->builtEntries() > 0);
  QPushButton* first = nullptr;
  for (auto* button : pane->findChildren<QPushButton*>("pageButton")) {
    if (button->text() == "Page 1") first = button;
  }
  QVERIFY(first);
  first->click();
  QCOMPARE(shown.detail->page(), 1);
  QCOMPARE(pdf->page(), 1);
  // The user scrolling the preview moves the text.
  emit pdf->pageChanged(2);
  QCOMPARE(shown.detail->page(), 2);
  // Another screen asking for a page while the detail is shown: 0 or below shows page 1.
  world.model->open(id, 0);
  QCOMPARE(shown.detail->page(), 1);
  QVERIFY(!world.model->requestedPage());
  world.model->setRequestedPage(3);
  QCOMPARE(shown.detail->page(), 3);
  // A reload reads the files again but keeps the opened PDF and never shows "Opening…" again.
  QPdfDocument* opened = shown.detail->pdf();
  QSignalSpy loads(shown.detail, &DocumentDetailView::loaded);
  world.model->reload();
  QVERIFY(loads.wait(20000));
  QCOMPARE(shown.detail->pdf(), opened);
  QCOMPARE(shown.detail->previewCase(), "pdf");
  // A page change of a PDF that is no longer the one shown is dropped.
  QPdfDocument other;
  pdf->setDocument(&other);
  emit pdf->pageChanged(1);
  QCOMPARE(shown.detail->page(), 3);
}

void DocumentDetailTest::textPane() {
  World world;
  QVERIFY(world.settle());
  Shown shown(*world.model, world.row(world.ids.labReport));
  QVERIFY(shown.loaded());
  auto* pane = shown.detail->textPane();
  QTRY_COMPARE(pane->builtEntries(), 3);
  // English: the translation, its tables as grids, no note; page 2 handwritten, page 3 noted.
  QVERIFY(!pane->findChild<QWidget*>("englishNote"));
  QCOMPARE(pane->findChildren<QWidget*>("pageTable").size(), 3);
  QStringList headers;
  for (auto* cell : pane->findChildren<QLabel*>("tableHeaderCell")) headers.append(cell->text());
  QCOMPARE(headers.mid(0, 4), (QStringList{"Test", "Result", "Units", "Reference range"}));
  QCOMPARE(pane->findChildren<QWidget*>("handwritingChip").size(), 1);
  QCOMPARE(testing::shownToolTip(pane->findChild<QLabel*>("legibilityNote")->toolTip()),
           "Stamp covers part of the signature");
  // Page texts are plain: a link in them is text, never followed.
  for (auto* prose : pane->findChildren<QLabel*>("pageProse")) {
    QCOMPARE(prose->textFormat(), Qt::PlainText);
    QVERIFY(!prose->openExternalLinks());
  }
  QVERIFY(pane->findChildren<QLabel*>("pageProse").last()->text().contains("https://lab.example/vysledky"));
  // Original: the Slovak transcription.
  shown.detail->setTab("orig");
  QTRY_VERIFY(pane->builtEntries() > 0);
  QStringList original;
  for (auto* cell : pane->findChildren<QLabel*>("tableHeaderCell")) original.append(cell->text());
  QVERIFY(original.contains("Vyšetrenie"));

  // An English document: the note, then the transcription.
  Shown note(*world.model, world.row(world.ids.visitNote));
  QVERIFY(note.loaded());
  QVERIFY(note.detail->textPane()->findChild<QWidget*>("englishNote"));
  QCOMPARE(note.detail->previewCase(), "text");
  QVERIFY(note.detail->findChild<QPlainTextEdit*>("transcriptionPreview")
              ->toPlainText()
              .startsWith("Cardiology follow-up"));
  // An image is previewed as the picture whatever its pages are.
  Shown photo(*world.model, world.row(world.ids.prescription));
  QVERIFY(photo.loaded());
  QCOMPARE(photo.detail->previewCase(), "image");
  // Every load looks for the file again: a picture gone from the folder is no longer shown.
  const auto picture = world.model->fileLocation(world.row(world.ids.prescription));
  QVERIFY(picture && std::filesystem::remove(*picture));
  photo.detail->load();
  QTRY_VERIFY(photo.detail->previewCase() != "image");

  // A long text builds only the pages in view: the first ones, then those around a page jumped to,
  // none of the pages the jump passes. The first ones are counted once they are all built.
  World longer(60);
  QVERIFY(longer.settle());
  Shown many(*longer.model, longer.row(longer.ids.labReport));
  QVERIFY(many.loaded());
  QTRY_VERIFY(many.detail->textPane()->builtEntries() > 0);
  QVERIFY(settleScreens(*many.detail, *longer.model));
  const QList<int> first = builtPages(*many.detail->textPane());
  QVERIFY2(first.size() < 20, qPrintable(QString::number(first.size())));
  many.detail->setPage(50);
  QVERIFY(settleScreens(*many.detail, *longer.model));
  const QList<int> after = builtPages(*many.detail->textPane());
  QVERIFY(after.contains(50));
  for (int page : after)
    QVERIFY2(first.contains(page) || page > 30, qPrintable(QStringLiteral("page %1 was built").arg(page)));
}

// A program named like a photo, or any file whose content is not the picture its name says, is
// shown as a file without a preview, never as a black picture with zoom controls; a real picture
// under the same name is shown.
void DocumentDetailTest::fileNamedLikeAPictureWithoutOne() {
  World world;
  QVERIFY(world.settle());
  QByteArray jpeg;
  {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    QBuffer buffer(&jpeg);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "JPEG"));
  }
  // A PNG cut after its header: it claims a picture, and its pixels never come.
  QByteArray png;
  {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QBuffer buffer(&png);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
  }
  png.truncate(33);
  struct Case {
    const char* name;
    QByteArray content;
    bool executable;
    QString preview;
  };
  const Case cases[] = {
      {"shell script", "#!/bin/sh\necho hello\n", true, "none"},
      {"program", QByteArray::fromHex("7f454c46020101") + QByteArray(120, '\0'), true, "none"},
      {"text", "Not a picture at all.\n", false, "none"},
      {"picture", jpeg, false, "image"},
      {"picture cut short", png, false, "none"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const QString fileName = QStringLiteral("scan photo %1.jpg").arg(++n);
    const std::filesystem::path file = world.fixture.root() / fileName.toStdString();
    {
      std::ofstream out(file, std::ios::binary);
      out.write(c.content.constData(), c.content.size());
    }
    if (c.executable)
      std::filesystem::permissions(file, std::filesystem::perms::owner_exec,
                                   std::filesystem::perm_options::add);
    // A document of its own, with no page files, whose name and type say picture.
    DocRow row = world.row(world.ids.prescription);
    row.id = QStringLiteral("00000000000000a%1").arg(n);
    row.filename = fileName;
    row.path = fileName;
    row.statusDetail.reset();
    row.pageCount.reset();
    QCOMPARE(row.fileType, "image");
    Shown shown(*world.model, row);
    QVERIFY(shown.loaded());
    // A picture is known to hold no pixels once it was decoded.
    QTRY_VERIFY2(shown.detail->previewCase() == c.preview, c.name);
    if (c.preview == QLatin1String("none")) {
      auto* none = shown.detail->findChild<QWidget*>("noPreview");
      QVERIFY(none && none->isVisible());
      QTRY_VERIFY(!shown.detail->findChild<QWidget*>("imagePreview"));
      QCOMPARE(none->findChild<QLabel*>("emptyStateTitle")->text(), "No preview");
    }
  }
}

void DocumentDetailTest::extractedData() {
  World world;
  QVERIFY(world.settle());
  Shown shown(*world.model, world.row(world.ids.labReport));
  QVERIFY(shown.loaded());
  shown.detail->setTab("data");
  auto* view = shown.detail->findChild<ExtractedDataView*>("extractedData");
  QVERIFY(view);
  QStringList sections;
  for (auto* section : view->findChildren<QWidget*>("extractedSection"))
    sections.append(section->property("title").toString());
  QCOMPARE(sections, (QStringList{"Dates", "Results & measurements", "Conditions", "Medications",
                                  "Procedures", "Encounters in this file"}));
  QStringList flagged;
  for (auto* line : view->findChildren<QWidget*>("extractedRow")) {
    if (line->property("flagged").toBool()) flagged.append(line->findChild<QLabel*>("rowLeft")->text());
  }
  QCOMPARE(flagged, QStringList{"Leukocytes"});
  // A page link and an encounter move the detail's page; an encounter without a page is disabled.
  for (auto* link : view->findChildren<QPushButton*>("pageLink")) {
    if (link->text() == "p.2") {
      link->click();
      break;
    }
  }
  QCOMPARE(shown.detail->page(), 2);
  const auto encounters = view->findChildren<QAbstractButton*>("encounterRow");
  QCOMPARE(encounters.size(), 2);
  encounters[0]->click();
  QCOMPARE(shown.detail->page(), 1);
  QVERIFY(!encounters[1]->isEnabled());

  // A document without an extraction explains itself.
  Shown locked(*world.model, world.row(world.ids.statement));
  QVERIFY(locked.loaded());
  locked.detail->setTab("data");
  QVERIFY(locked.detail->findChild<QWidget*>("extractedEmpty"));
}

void DocumentDetailTest::editsSavedAndRefused() {
  EditTab tab;
  QVERIFY(tab.open());
  auto& world = tab.world;
  const QString id = tab.id;
  auto* edit = tab.edit;
  auto* title = tab.title;
  auto* date = tab.date;
  auto* notes = tab.notes;
  auto* status = tab.status;
  QCOMPARE(title->placeholderText(), "Cardiology follow-up");
  QCOMPARE(date->placeholderText(), "2022-06-01");
  QCOMPARE(edit->findChild<QLabel*>("fileTokens")->text(), "5200 in / 1250 out");
  // A date the index cannot read is refused in the view.
  title->setText("  Heart clinic follow-up ");
  date->setText("June 2022");
  notes->setPlainText(" \n ");
  edit->save();
  QVERIFY(edit->findChild<QLabel*>("dateError")->isVisible());
  QCOMPARE(status->text(), "Not saved");
  // A good one is saved on a worker, trimmed; blank notes are no notes.
  date->setText("2022-06");
  edit->save();
  QTRY_COMPARE_WITH_TIMEOUT(status->text(), "Saved", 20000);
  Library library(LibraryPaths(world.fixture.root()), true);
  const auto record = library.loadRecord(world.ids.visitNote);
  QCOMPARE(record->user.title, std::optional<std::string>("Heart clinic follow-up"));
  QCOMPARE(record->user.date, std::optional<std::string>("2022-06"));
  QVERIFY(!record->user.notes);
  QTRY_COMPARE(world.model->document(id)->title, "Heart clinic follow-up");
  // Saving is refused while another screen is shown.
  world.model->setSelection(SidebarItem::dashboard);
  title->setText("Elsewhere");
  edit->save();
  QCOMPARE(status->text(), "Saved");
  world.model->setSelection(SidebarItem::documents);
  // A record that cannot be read: the save fails, and the view says so.
  const auto recordFile = library.paths().recordsDir() / world.ids.visitNote / "record.json";
  std::ofstream(recordFile, std::ios::trunc) << "{ not json";
  edit->save();
  QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith("Not saved: "), 20000);
  QVERIFY(status->property("failed").toBool());
  QVERIFY(std::any_of(world.model->log().begin(), world.model->log().end(),
                      [](const LogEntry& entry) { return entry.text.contains("  Save failed: "); }));
  QCOMPARE(title->text(), "Elsewhere");
}

void DocumentDetailTest::typedEditsOutliveTabSwitchesAndReloads() {
  EditTab tab;
  QVERIFY(tab.open());
  auto& world = tab.world;
  auto& shown = *tab.shown;
  auto* edit = tab.edit;
  auto* title = tab.title;
  auto* notes = tab.notes;
  auto* discard = edit->findChild<QPushButton*>("discardEdits");
  QVERIFY(!discard->isEnabled());
  // Typed and not saved: a switch of tabs and back, and a reload, keep the typed texts.
  QTest::keyClicks(title, "Typed title");
  notes->setFocus();
  QTest::keyClicks(notes, "typed notes");
  QVERIFY(edit->hasUnsavedEdits());
  QVERIFY(discard->isEnabled());
  shown.detail->setTab("text");
  shown.detail->setTab("details");
  QSignalSpy revisions(world.model.get(), &AppModel::revisionChanged);
  world.model->reload();
  QTRY_VERIFY_WITH_TIMEOUT(revisions.count() > 0, 20000);
  QVERIFY(settleScreens(*shown.detail, *world.model));
  QCOMPARE(title->text(), "Typed title");
  QCOMPARE(notes->toPlainText(), "typed notes");
  // Discarded: the stored (empty) texts come back.
  discard->click();
  QTRY_COMPARE(title->text(), QString());
  QCOMPARE(notes->toPlainText(), QString());
  QVERIFY(!edit->hasUnsavedEdits());
  QVERIFY(!discard->isEnabled());
  // Saved: the saved texts are what the next showing reads.
  QTest::keyClicks(title, "Saved title");
  edit->save();
  QTRY_COMPARE_WITH_TIMEOUT(tab.status->text(), "Saved", 20000);
  QVERIFY(!edit->hasUnsavedEdits());
  QTRY_COMPARE(world.model->document(tab.id)->title, "Saved title");
  shown.detail->setTab("text");
  shown.detail->setTab("details");
  QVERIFY(settleScreens(*shown.detail, *world.model));
  QCOMPARE(title->text(), "Saved title");
}

void DocumentDetailTest::rapidSwitchNeverShowsTheWrongDocument() {
  World world;
  QVERIFY(world.settle());
  DocumentsScreen screen(*world.model);
  screen.resize(1440, 900);
  screen.show();
  const QString lab = world.id(world.ids.labReport);
  const QString photo = world.id(world.ids.prescription);
  auto shown = [&] { return screen.findChild<DocumentDetailView*>("documentDetail"); };
  // The loaded pages always belong to the document the detail shows.
  auto consistent = [&] {
    for (auto* detail : screen.findChildren<DocumentDetailView*>("documentDetail")) {
      if (!detail->isLoaded() || detail->pages().empty()) continue;
      const bool labText = detail->pages().front().transcription.find("Laboratórny") != std::string::npos;
      if (labText != (detail->doc().id == lab)) return false;
    }
    return true;
  };
  for (int i = 0; i < 30; ++i) {
    world.model->setSelectedDocIDs({i % 2 ? photo : lab});
    world.model->setRequestedPage(i % 3 + 1);
    QTest::qWait(i % 4);  // loads land at varied moments; the check holds at every one
    QVERIFY(consistent());
  }
  world.model->setSelectedDocIDs({photo});
  QTRY_VERIFY_WITH_TIMEOUT(shown() && shown()->doc().id == photo && shown()->isLoaded(), 20000);
  QVERIFY(AppFixture::tasksEnded(*world.model));  // proves that no late load for the other document lands
  QVERIFY(consistent());
  // Every state starts afresh for the other document: page 1 and the English tab.
  DocumentDetailView* detail = nullptr;
  for (auto* candidate : screen.findChildren<DocumentDetailView*>("documentDetail")) {
    if (candidate->isVisible()) detail = candidate;
  }
  QVERIFY(detail);
  QCOMPARE(detail->doc().id, photo);
  QVERIFY(detail->pages().front().transcription.find("Ramipril") != std::string::npos);
  QCOMPARE(detail->tab(), "en");
  QVERIFY(!detail->extraction() || detail->extraction()->title == "Prescription: Ramipril");
  // Opening the other document at a page: the new detail takes the page, not the one going away.
  world.model->open(lab, 2);
  QTRY_VERIFY(shown() && shown()->doc().id == lab);
  DocumentDetailView* opened = nullptr;
  for (auto* candidate : screen.findChildren<DocumentDetailView*>("documentDetail")) {
    if (candidate->isVisible()) opened = candidate;
  }
  QCOMPARE(opened->doc().id, lab);
  QCOMPARE(opened->page(), 2);
  QVERIFY(!world.model->requestedPage());
}

void DocumentDetailTest::snapshots_data() {
  QTest::addColumn<bool>("dark");
  QTest::newRow("light") << false;
  QTest::newRow("dark") << true;
}

void DocumentDetailTest::snapshots() {
  QFETCH(bool, dark);
  Palettes::apply(dark ? Appearance::dark : Appearance::light);
  World world;
  QVERIFY(world.settle());
  const QString folder = snapshotDir();
  DocumentsScreen screen(*world.model);
  screen.resize(1440, 900);
  screen.show();
  for (const auto& [name, id] : {std::pair<QString, std::string>{"pdf", world.ids.labReport},
                                 {"image", world.ids.prescription},
                                 {"locked", world.ids.statement}}) {
    world.model->setSelectedDocIDs({world.id(id)});
    QTRY_VERIFY_WITH_TIMEOUT(screen.findChild<DocumentDetailView*>("documentDetail") &&
                                 screen.findChild<DocumentDetailView*>("documentDetail")->isLoaded(),
                             20000);
    QVERIFY(settleScreens(screen, *world.model));
    QVERIFY(screen.grab().save(folder + "/detail-" + name + (dark ? "-dark.png" : "-light.png")));
    if (name != "pdf") continue;
    for (const char* tab : {"data", "details"}) {
      screen.findChild<DocumentDetailView*>("documentDetail")->setTab(tab);
      QVERIFY(settleScreens(screen, *world.model));
      QVERIFY(screen.grab().save(folder + "/detail-" + tab + (dark ? "-dark.png" : "-light.png")));
    }
  }
}

QTEST_MAIN(DocumentDetailTest)
#include "document_detail_test.moc"
