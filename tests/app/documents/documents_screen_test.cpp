// The documents screen over a generated library: the actions menu and the bulk actions change
// the library's records, the three sheets driven from the keyboard, the Trash confirmation, the
// refusals while the library is busy, the detail side and the list's frame, the files that are
// never handed to the desktop's opener, and snapshots in both appearances.

#include <fstream>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QtTest>

#include "core/library/library.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "screens/documents/bulk_actions.h"
#include "screens/documents/doc_sheets.h"
#include "screens/documents/documents_list.h"
#include "screens/documents/documents_screen.h"
#include "screens/documents/list_pane.h"
#include "shell/document_actions.h"
#include "shell/file_actions.h"
#include "tests/app/support/app_fixture.h"
#include "tests/support/exfat_disk.h"
#include "tests/support/played_file_system.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::snapshotDir;

namespace {

// Builds a row in memory, with no file behind its path. The file name ends in .pdf whatever
// fileType says, so doc("img", "processed", "image") is still "img.pdf". Tests that care about
// docDate or pageCount set them afterwards. The title "Title " plus id is what
// detailFollowsTheSelection reads back from the bulk list.
DocRow doc(const QString& id, const QString& status, const QString& fileType = QStringLiteral("pdf"),
           std::optional<QString> tags = std::nullopt) {
  DocRow r;
  r.id = id;
  r.title = QStringLiteral("Title ") + id;
  r.filename = id + QStringLiteral(".pdf");
  r.path = QStringLiteral("Scans/") + r.filename;
  r.fileType = fileType;
  r.status = status;
  r.tags = tags;
  return r;
}

// The visible items of a menu by object name (submenus by theirs), in order.
QStringList items(const QMenu& menu) {
  QStringList names;
  for (QAction* action : menu.actions()) {
    if (action->isSeparator() || !action->isVisible()) continue;
    // A submenu appears in its parent as an action, but its name sits on the QMenu, so the name is
    // taken from there. That is also why the tests reach "addTag" and "removeTag" with
    // findChild<QMenu*>.
    QString name = action->menu() ? action->menu()->objectName() : action->objectName();
    // The suffix puts the enabled state into the compared string: a disabled "process" reads
    // "process(off)", so one list comparison checks presence, order and state together.
    if (!action->isEnabled()) name += QStringLiteral("(off)");
    names.append(name);
  }
  return names;
}

// Looks at the menu's own actions and does not descend into submenus. Returns null when the name
// is missing, so callers check the result before triggering it.
QAction* item(const QMenu& menu, const QString& name) {
  for (QAction* action : menu.actions()) {
    if (action->objectName() == name) return action;
  }
  return nullptr;
}

// A started application over a generated library, with one document that has the same name as
// another but a different extension (a likely duplicate).
struct Opened {
  // Members are destroyed in reverse order: first the window with the screen in it, then the model
  // the screen refers to, and the library's folder fixture last. Keep this order when adding
  // members.
  AppFixture world{40};
  std::unique_ptr<AppModel> model;
  std::unique_ptr<QWidget> window;
  // Owned by window, its Qt parent, which deletes it. It must not be deleted here as well.
  DocumentsScreen* screen = nullptr;

  Opened() {
    // Written before the model is made, so the file is already in the folder when the application
    // starts. It shares the folder and stem of "document 00001.txt", which gives the duplicate
    // search a group to find.
    std::ofstream(world.root() / "Scans/2013/document 00001.csv") << "date,value\n2013-02-02,5\n";
    model = world.model({"-noPrewarm", "1"});
    window = std::make_unique<QWidget>();
    window->resize(1440, 900);
    screen = new DocumentsScreen(*model, window.get());
    screen->resize(1440, 900);
  }
  // The constructor does not wait for the library to load. Tests call this first, since idOf finds
  // nothing until the rows are there.
  bool settle() { return AppFixture::settle(*model); }
  // Waits for a management change and the reload after it.
  bool finish() {
    // The order matters: the reload belongs to the finished change, so settling first could return
    // with the old rows. If the change has not ended after 20 seconds the result is false and
    // settle is not called.
    return QTest::qWaitFor([&] { return !model->isManagingDocuments(); }, 20000) && settle();
  }
  // Opens the library anew on each call, so a check reads the stored records and not the rows the
  // model holds in memory.
  Library library() const { return Library(LibraryPaths(world.root()), true); }
  // Compares the whole name with its extension, so "document 00001.txt" is not confused with the
  // .csv beside it. An unknown name gives an empty id.
  QString idOf(const QString& fileName) const {
    for (const DocRow& row : model->documents()) {
      if (row.filename == fileName) return row.id;
    }
    return {};
  }
};

// The first 64 bytes of a 64-bit ELF program (an executable for x86-64); the rest is not read.
QByteArray elfProgram() {
  QByteArray header(64, '\0');
  // Replaces 7 bytes with 7, so the header stays 64 bytes long. The literal is split after "\x7f"
  // because E is a hexadecimal digit and would otherwise be read as part of the escape.
  header.replace(0, 7,
                 QByteArray("\x7f"
                            "ELF\x02\x01\x01",
                            7));
  header[16] = 2;     // an executable
  header[18] = 0x3e;  // x86-64
  header[20] = 1;     // version 1
  return header;
}

}  // namespace

// QtTest runs the private slots as tests, and a slot ending in _data supplies the rows for the
// test of the same name. Tests that check stored records or files of the library work on an Opened
// application. Tests of what is shown for given rows put those rows into the model with
// setDocuments and need no load to finish.
class DocumentsScreenTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls init before each data row, not just once per test, so a row starts in the light
  // appearance even after the dark snapshot row. The snapshots test then applies its own choice
  // over this one.
  void init() { Palettes::apply(Appearance::light); }
  void menuItems_data();
  void menuItems();
  void menuTextsArePlain();
  void actionsChangeTheRecords_data();
  void actionsChangeTheRecords();
  void refusedWhileBusy_data();
  void refusedWhileBusy();
  void tagEditor();
  void bulkActions();
  void detailFollowsTheSelection();
  void reloadKeepsTheView();
  void clickAfterFilteringSelectsOnlyWhatIsShown();
  void arrowKeysFromTheRowShownAsSelected_data();
  void arrowKeysFromTheRowShownAsSelected();
  void listFrame();
  void renameSheetByKeyboard();
  void mergeDefault_data();
  void mergeDefault();
  void mergeSheetByKeyboard();
  void duplicatesSheet();
  void trashConfirmation();
  void refusedFiles_data();
  void refusedFiles();
  void openOnAnExfatDisk();
  void snapshots_data();
  void snapshots();
};

// The ids refer to the six rows that menuItems puts into the model; "zz" is deliberately not among
// them. The expected names are in menu order, written the way items() returns them.
void DocumentsScreenTest::menuItems_data() {
  QTest::addColumn<QStringList>("ids");
  QTest::addColumn<QStringList>("expected");
  // Together with the next row this shows what depends on ids and what on rows: "trash" appears as
  // soon as an id is chosen, even one without a row, while "process" stays disabled until a row
  // that can be processed is found.
  QTest::newRow("nothing chosen") << QStringList{} << QStringList{"reveal", "process(off)", "addTag"};
  QTest::newRow("one id without a row")
      << QStringList{"zz"} << QStringList{"reveal", "process(off)", "addTag", "trash"};
  QTest::newRow("one processed document with tags")
      << QStringList{"a"} << QStringList{"quickLook", "openDefault(off)", "rename", "reveal", "process",
                                         "addTag",    "removeTag",        "ignore", "trash"};
  QTest::newRow("ignored and not ignored")
      << QStringList{"i", "a"}
      << QStringList{"reveal", "process", "addTag", "removeTag", "merge", "ignore", "trash"};
  // "stopIgnoring" takes the place of "ignore" when all the chosen rows are ignored; the mixed
  // choice above still offers "ignore". There is no "removeTag" here because neither row has tags.
  QTest::newRow("all ignored") << QStringList{"i", "i2"} << QStringList{"reveal", "process",      "addTag",
                                                                        "merge",  "stopIgnoring", "trash"};
  QTest::newRow("locked and unsupported")
      << QStringList{"l", "u"} << QStringList{"reveal", "process(off)", "addTag", "merge", "ignore", "trash"};
  QTest::newRow("a version") << QStringList{"v", "a"}
                             << QStringList{"reveal", "process", "addTag", "removeTag",
                                            "merge",  "unmerge", "ignore", "trash"};
}

void DocumentsScreenTest::menuItems() {
  QFETCH(QStringList, ids);
  QFETCH(QStringList, expected);
  AppFixture world(-1);
  auto model = world.model({}, false);
  // Tags are one comma-separated string in a row. Just "a" has any, so "removeTag" is expected
  // exactly in the cases that include "a".
  model->setDocuments({doc("a", "processed", "pdf", "lab,Lab"), doc("i", "ignored"), doc("i2", "ignored"),
                       doc("l", "locked"), doc("u", "new", "unsupported"), doc("v", "duplicate")});
  QMenu menu;
  DocumentActions::fill(menu, *model, ids);
  QCOMPARE(items(menu), expected);
}

void DocumentsScreenTest::menuTextsArePlain() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  // The input covers three rules at once. By character code L is 76, R is 82 and l is 108, so
  // "Lab" comes before "R&D" and "lab" comes last, and the two spellings stay separate tags. A
  // single "&" in a menu text would mark a shortcut letter and vanish from view, hence the
  // doubling.
  model->setDocuments({doc("a", "processed", "pdf", "R&D,lab,,Lab")});
  QMenu menu;
  DocumentActions::fill(menu, *model, {"a"});
  QStringList removable;
  for (QAction* action : menu.findChild<QMenu*>("removeTag")->actions()) removable.append(action->text());
  // Exact tags in code order, "&" doubled, the empty piece left out.
  QCOMPARE(removable, (QStringList{"#Lab", "#R&&D", "#lab"}));
  QStringList addable;
  for (QAction* action : menu.findChild<QMenu*>("addTag")->actions()) addable.append(action->text());
  QVERIFY(addable.contains("#R&&D"));
  // With no tag in the library the submenu says where tags come from.
  model->setDocuments({doc("b", "processed")});
  QMenu empty;
  DocumentActions::fill(empty, *model, {"b"});
  // The explaining entry is an ordinary action in the submenu, so it has to be disabled, or
  // choosing it would look like adding a tag.
  const auto actions = empty.findChild<QMenu*>("addTag")->actions();
  QCOMPARE(actions.size(), 1);
  QCOMPARE(actions.front()->text(), "Create tags in the document's tag field");
  QVERIFY(!actions.front()->isEnabled());
}

void DocumentsScreenTest::actionsChangeTheRecords_data() {
  QTest::addColumn<QString>("action");
  QTest::newRow("add tag") << "addTag";
  QTest::newRow("remove tag") << "removeTag";
  QTest::newRow("ignore") << "ignore";
  QTest::newRow("stop ignoring") << "stopIgnoring";
}

void DocumentsScreenTest::actionsChangeTheRecords() {
  QFETCH(QString, action);
  Opened app;
  QVERIFY(app.settle());
  // Two documents: one tagged "cardiology" by the library, one plain.
  const QString tagged = app.idOf("document 00000.txt");
  const QString plain = app.idOf("document 00001.txt");
  QVERIFY(!tagged.isEmpty() && !plain.isEmpty());
  {
    // The writing library lives in this block alone and is gone before the model reloads. For
    // "stop ignoring" both documents must be ignored first, since the menu offers that action when
    // all the chosen rows are ignored.
    Library writer(LibraryPaths(app.world.root()), false);
    writer.addTags({"cardiology", "Lab"}, {tagged.toStdString()});
    if (action == "stopIgnoring") writer.setIgnored({tagged.toStdString(), plain.toStdString()}, true);
  }
  app.model->reload();
  // The menu is filled from the model's rows, not from the library. Without this wait the rows
  // could lack the tags just written, and "#Lab" would be missing from the submenus.
  QVERIFY(app.settle());
  QMenu menu;
  DocumentActions::fill(menu, *app.model, {tagged, plain});
  if (action == "addTag" || action == "removeTag") {
    QMenu* sub = menu.findChild<QMenu*>(action);
    QVERIFY(sub);
    QAction* lab = nullptr;
    for (QAction* a : sub->actions()) {
      if (a->text() == "#Lab") lab = a;
    }
    QVERIFY(lab);
    lab->trigger();
  } else {
    QAction* a = item(menu, action);
    QVERIFY(a);
    a->trigger();
  }
  // Triggering starts the change and returns before it is done, so the records are read after the
  // change and its reload have ended.
  QVERIFY(app.finish());
  const Library library = app.library();
  const auto first = library.loadRecord(tagged.toStdString());
  const auto second = library.loadRecord(plain.toStdString());
  QVERIFY(first && second);
  if (action == "addTag") {
    QCOMPARE(second->user.tags, (std::vector<std::string>{"Lab"}));
    // The tagged document had "cardiology" and "Lab" beforehand. Adding "Lab" again must leave two
    // tags, while the plain document goes from none to one.
    QCOMPARE(first->user.tags.size(), std::size_t(2));  // not added twice
  } else if (action == "removeTag") {
    // Just the chosen tag goes. The plain document never had "Lab", and the check for an alert at
    // the end shows that removing a tag a document lacks is not reported as an error.
    QCOMPARE(first->user.tags, std::vector<std::string>{"cardiology"});
  } else if (action == "ignore") {
    QVERIFY(first->user.isIgnored() && second->user.isIgnored());
    QCOMPARE(app.model->document(plain)->status, "ignored");
  } else {
    QVERIFY(!first->user.isIgnored() && !second->user.isIgnored());
    QVERIFY(app.model->document(plain)->status != "ignored");
  }
  QVERIFY(!app.model->alertMessage());
}

void DocumentsScreenTest::refusedWhileBusy_data() {
  QTest::addColumn<QString>("busy");
  QTest::newRow("backup") << "backup";
  QTest::newRow("index rebuild") << "rebuild";
}

// Tries two ways of changing the library, a tag edit and a move to the Trash, while either kind of
// busy state is set. Both must be refused with an alert, and neither may leave a trace in the
// record or on disk.
void DocumentsScreenTest::refusedWhileBusy() {
  QFETCH(QString, busy);
  Opened app;
  QVERIFY(app.settle());
  const QString id = app.idOf("document 00001.txt");
  if (busy == "backup") {
    app.model->setBackupBusy(true);
  } else {
    app.model->setIsRebuilding(true);
  }
  // The alert is compared right after the call with no wait, so the refusal has to happen inside
  // editDocuments itself, before any work is started.
  app.model->editDocuments(AppModel::DocumentEdit::addTags, {id}, {"never"});
  QCOMPARE(app.model->alertMessage().value_or(QString()),
           "A backup, restore or index rebuild is running. Try again when it has finished.");
  QVERIFY(!app.model->isManagingDocuments());
  // Clears the first alert. Otherwise the check after confirmTrash would pass on the message left
  // over from the tag edit.
  app.model->setAlertMessage(std::nullopt);
  app.model->setTrashTargets({id});
  app.model->confirmTrash();
  QVERIFY(app.model->alertMessage());
  QVERIFY(std::filesystem::exists(app.world.root() / "Scans/2013/document 00001.txt"));
  QVERIFY(app.library().loadRecord(id.toStdString())->user.tags.empty());
}

void DocumentsScreenTest::tagEditor() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  // "scan" is on all three documents, "Lab" and "x" on one each. A chip gets a count when just
  // some of the edited documents carry the tag, so "#Lab (1)" has one and "#scan" has none.
  QVector<DocRow> docs{doc("a", "processed", "pdf", "scan,Lab"), doc("b", "processed", "pdf", "scan"),
                       doc("c", "processed", "pdf", "scan,x")};
  QVector<DocRow> library = docs;
  // Ten further tags, tag0 to tag9, on documents that are not being edited. The library then has
  // 13 tags, of which the three documents carry 3; the 10 left over are cut to eight suggestions.
  for (int i = 0; i < 10; ++i)
    library.append(doc(QString("t%1").arg(i), "processed", "pdf", QString("tag%1").arg(i)));
  model->setDocuments(library);
  TagEditor one(*model, {docs[0]});
  QCOMPARE(one.chipTexts(), (QStringList{"#Lab", "#scan"}));
  TagEditor three(*model, docs);
  QCOMPARE(three.chipTexts(), (QStringList{"#Lab (1)", "#scan", "#x (1)"}));
  // Suggestions leave out the tags the documents carry and stop at eight.
  QCOMPARE(three.suggestions().size(), 8);
  QVERIFY(!three.suggestions().contains("scan"));
}

void DocumentsScreenTest::bulkActions() {
  Opened app;
  QVERIFY(app.settle());
  const QString a = app.idOf("document 00001.txt");
  const QString b = app.idOf("document 00002.txt");
  app.window->show();
  // Choosing two documents makes the screen build the bulk view, so the view can be looked up only
  // after this line.
  app.model->setSelectedDocIDs({a, b});
  auto* bulk = app.screen->findChild<BulkActionsView*>();
  QVERIFY(bulk);
  QCOMPARE(bulk->findChild<QLabel*>("bulkHeading")->text(), "2 documents selected");
  QVERIFY(!bulk->findChild<QPushButton*>("bulkStopIgnoring"));
  // Typing tags with blanks and empty pieces adds the trimmed tags to both.
  QLineEdit* field = bulk->findChild<QLineEdit*>("newTag");
  field->setFocus();
  QTest::keyClicks(field, " Lab ,, scan");
  QTest::keyClick(field, Qt::Key_Return);
  // The field is emptied as soon as Return is handled, before the edit has finished, so the next
  // tags can be typed at once.
  QCOMPARE(field->text(), QString());
  QVERIFY(app.finish());
  for (const QString& id : {a, b}) {
    QCOMPARE(app.library().loadRecord(id.toStdString())->user.tags,
             (std::vector<std::string>{"Lab", "scan"}));
  }
  // Ignore through the button; the view is built anew for the changed rows.
  QTRY_VERIFY(app.screen->findChildren<BulkActionsView*>().size() == 1);
  // Looks the view up again, because the pointer from before the edit belongs to a view that has
  // been replaced. The wait for exactly one view matters too: while old and new both exist,
  // findChild could return the old one.
  bulk = app.screen->findChild<BulkActionsView*>();
  bulk->findChild<QPushButton*>("bulkIgnore")->click();
  QVERIFY(app.finish());
  QTRY_VERIFY(app.screen->findChild<QPushButton*>("bulkStopIgnoring"));
  QCOMPARE(app.model->document(a)->status, "ignored");
}

void DocumentsScreenTest::detailFollowsTheSelection() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  DocRow older = doc("old", "processed");
  older.docDate = "2020-01-01";
  DocRow undated = doc("none", "processed");
  DocRow newer = doc("new", "processed");
  newer.docDate = "2024-05-05";
  // The selection is a set and has no order of its own, so the bulk list has to take its order
  // from the rows: newest date first, undated last.
  model->setDocuments({newer, older, undated});
  DocumentsScreen screen(*model);
  auto current = [&]() -> QString {
    auto* stack = screen.findChild<QStackedWidget*>("documentsDetail");
    return stack->currentWidget()->objectName();
  };
  QCOMPARE(current(), "selectPlaceholder");
  model->setSelectedDocIDs({"gone"});
  QCOMPARE(current(), "selectPlaceholder");
  // An id without a row does not count. Of two chosen ids one has a row, so the screen shows the
  // single document's detail and not the bulk view; with "gone" alone it shows the placeholder.
  model->setSelectedDocIDs({"gone", "old"});
  QCOMPARE(current(), "documentDetail");
  QCOMPARE(screen.findChild<QWidget*>("documentDetail")->property("docID").toString(), "old");
  model->setSelectedDocIDs({"none", "old", "new"});
  QCOMPARE(current(), "bulkActions");
  QStringList order;
  auto* rows = screen.findChild<BulkActionsView*>()->findChild<QListView*>("bulkList")->model();
  for (int i = 0; i < rows->rowCount(); ++i) order.append(rows->index(i, 0).data().toString());
  QCOMPARE(order, (QStringList{"Title new", "Title old", "Title none"}));
}

void DocumentsScreenTest::reloadKeepsTheView() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  QVector<DocRow> documents;
  for (int i = 0; i < 80; ++i) {
    DocRow row = doc(QStringLiteral("d%1").arg(i, 2, 10, QLatin1Char('0')), "processed");
    // Dates fall from 2090 for d00 to 2011 for d79, so the rows are in newest-first order and
    // document dN sits in row N. The checks on rows 40 and 41 below rely on this.
    row.docDate = QStringLiteral("20%1-01-01").arg(90 - i);
    documents.append(row);
  }
  model->setDocuments(documents);
  DocumentsScreen screen(*model);
  screen.resize(1200, 800);
  screen.show();
  // Row rectangles and the scroll range depend on a laid-out window, so the test waits until the
  // window is on screen before it scrolls.
  QVERIFY(QTest::qWaitForWindowExposed(&screen));
  auto* table = screen.pane().table();
  auto* stack = screen.findChild<QStackedWidget*>("documentsDetail");
  model->setSelectedDocIDs({"d40"});
  // The user scrolls the selected row out of view.
  table->verticalScrollBar()->setValue(0);
  QVERIFY(!table->viewport()->rect().intersects(table->visualRect(table->model()->index(40, 1))));

  // Another program renames the selected document: its row and its detail show the new title,
  // and the list stays where the user left it.
  QWidget* detail = stack->currentWidget();
  // The widget is kept to compare pointers after the reload. Showing the new title in a freshly
  // built detail would not be enough, as that would lose the tab and page the user was on.
  QCOMPARE(detail->objectName(), "documentDetail");
  documents[40].title = "Renamed elsewhere";
  model->setDocuments(documents);
  QCOMPARE(table->verticalScrollBar()->value(), 0);
  QCOMPARE(table->selectionModel()->selectedRows(), (QModelIndexList{table->model()->index(40, 0)}));
  QCOMPARE(table->model()->index(40, 1).data().toString(), "Renamed elsewhere");
  QCOMPARE(model->selectedDocIDs(), QSet<QString>{"d40"});
  // The same detail follows, with its tab and page.
  QCOMPARE(stack->currentWidget(), detail);
  QTRY_COMPARE(detail->findChild<QLabel*>("detailTitle")->text(), "Renamed elsewhere");

  // A document arriving above keeps the selected one selected.
  documents.prepend(doc("n1", "processed"));
  // 2099 is later than the newest existing date, 2090, so the new document lands in row 0 and d40
  // moves from row 40 to 41. The later removeAt(41) therefore takes out d40, and 80 + 1 - 1 leaves
  // the 80 documents counted at the end.
  documents.first().docDate = "2099-01-01";
  model->setDocuments(documents);
  QCOMPARE(table->selectionModel()->selectedRows(), (QModelIndexList{table->model()->index(41, 0)}));
  QCOMPARE(table->verticalScrollBar()->value(), 0);

  // The selected document goes: no row stays selected and the detail gives way to the
  // placeholder; the choice itself stays, should the document come back.
  documents.removeAt(41);
  model->setDocuments(documents);
  QVERIFY(table->selectionModel()->selectedRows().isEmpty());
  QCOMPARE(stack->currentWidget()->objectName(), "selectPlaceholder");
  QCOMPARE(model->selectedDocIDs(), QSet<QString>{"d40"});
  QCOMPARE(screen.findChild<QLabel*>("documentsCount")->text(), "80 documents");
}

void DocumentsScreenTest::clickAfterFilteringSelectsOnlyWhatIsShown() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  model->setDocuments({doc("alpha", "processed"), doc("beta", "processed"), doc("gamma", "processed")});
  DocumentsScreen screen(*model);
  screen.resize(1200, 800);
  screen.show();
  QVERIFY(QTest::qWaitForWindowExposed(&screen));
  model->setSelectedDocIDs({"alpha"});
  // The filter hides the selected document; a click on another row selects that row alone.
  screen.findChild<QLineEdit*>("documentsFilter")->setText("beta");
  auto* table = screen.findChild<QTableView*>("documentsTable");
  QCOMPARE(table->model()->rowCount(), 1);
  // visualRect gives viewport coordinates, so the click goes to the viewport and not to the table.
  // Row 0 is the filtered row, here "beta".
  const QRect row = table->visualRect(table->model()->index(0, 1));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row.center());
  // The hidden "alpha" must drop out of the choice. If it stayed, a bulk action would also change
  // a document the user cannot see.
  QCOMPARE(model->selectedDocIDs(), QSet<QString>{"beta"});
  auto* stack = screen.findChild<QStackedWidget*>("documentsDetail");
  QCOMPARE(stack->currentWidget()->objectName(), "documentDetail");
}

void DocumentsScreenTest::arrowKeysFromTheRowShownAsSelected_data() {
  QTest::addColumn<QStringList>("selected");
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("lands");
  // The list takes the focus (as after Ctrl+7) with its first row current but not selected.
  QTest::newRow("nothing selected, down") << QStringList{} << int(Qt::Key_Down) << "alpha";
  // With nothing selected, Up and Down both select the first row. The first key press makes the
  // current row the selected one and does not step past it.
  QTest::newRow("nothing selected, up") << QStringList{} << int(Qt::Key_Up) << "alpha";
  QTest::newRow("from the selected row, down") << QStringList{"beta"} << int(Qt::Key_Down) << "gamma";
  QTest::newRow("from the selected row, up") << QStringList{"gamma"} << int(Qt::Key_Up) << "beta";
  QTest::newRow("at the end it stays") << QStringList{"gamma"} << int(Qt::Key_Down) << "gamma";
}

void DocumentsScreenTest::arrowKeysFromTheRowShownAsSelected() {
  QFETCH(QStringList, selected);
  QFETCH(int, key);
  QFETCH(QString, lands);
  AppFixture world(-1);
  auto model = world.model({}, false);
  model->setDocuments({doc("alpha", "processed"), doc("beta", "processed"), doc("gamma", "processed")});
  DocumentsScreen screen(*model);
  screen.resize(1200, 800);
  screen.show();
  QVERIFY(QTest::qWaitForWindowExposed(&screen));
  // The selection is set through the model, as other parts of the application do it, and not by
  // clicking in the table. The table's current row has to follow, or the arrow key would start
  // from a row other than the one shown as selected.
  model->setSelectedDocIDs(QSet<QString>(selected.begin(), selected.end()));
  auto* table = screen.findChild<QTableView*>("documentsTable");
  table->setFocus(Qt::ShortcutFocusReason);
  QTRY_VERIFY(table->hasFocus());
  QTest::keyClick(table, static_cast<Qt::Key>(key));
  QCOMPARE(model->selectedDocIDs(), QSet<QString>{lands});
  // The current row must match the selection after the key press too, so that the next arrow key
  // goes on from there.
  QCOMPARE(table->currentIndex().data(DocumentsListModel::idRole).toString(), lands);
}

void DocumentsScreenTest::listFrame() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  model->setDocuments({doc("a", "processed")});
  DocumentsScreen screen(*model);
  auto* count = screen.findChild<QLabel*>("documentsCount");
  QCOMPARE(count->text(), "1 document");
  auto* filter = screen.findChild<QLineEdit*>("documentsFilter");
  // Blanks are a filter like any other text and are not trimmed away. "Title a" has a single
  // blank, so three in a row match nothing.
  filter->setText("   ");
  QCOMPARE(count->text(), "0 documents");
  auto* empty = screen.findChild<QWidget*>("documentsEmpty");
  // The screen is never shown in this test, so isVisible would be false throughout. isHidden tells
  // whether a widget was hidden on purpose and works without a window.
  QVERIFY(!empty->isHidden());
  QCOMPARE(empty->findChild<QLabel*>("emptyStateTitle")->text(), "No matches");
  // Escape clears a filter, and is passed on when there is none.
  filter->setFocus();
  QTest::keyClick(filter, Qt::Key_Escape);
  QCOMPARE(filter->text(), QString());
  QVERIFY(empty->isHidden());
  // The hint shows for the active scope only.
  auto* hint = screen.findChild<QWidget*>("duplicatesHint");
  screen.pane().setDuplicateGroups(1);
  QVERIFY(!hint->parentWidget()->isHidden());
  QCOMPARE(hint->findChild<QLabel*>()->text().isEmpty(), true);  // the symbol comes first
  QLabel* text = hint->findChildren<QLabel*>().at(1);
  QCOMPARE(text->text(), "1 possible duplicate — the same visit may be counted twice.");
  screen.pane().setDuplicateGroups(2);
  QCOMPARE(text->text(), "2 possible duplicates — the same visit may be counted twice.");
  // The group count is still 2 here; the change of scope alone hides the hint.
  model->setDocumentScope("all");
  QVERIFY(hint->parentWidget()->isHidden());
  // Space with one selected row sets the Quick Look location only with a writing library.
  model->setSelectedDocIDs({"a"});
  auto* table = screen.pane().table();
  table->setFocus();
  QTest::keyClick(table, Qt::Key_Space);
  QVERIFY(!model->quickLookURL());
}

void DocumentsScreenTest::renameSheetByKeyboard() {
  Opened app;
  QVERIFY(app.settle());
  const QString id = app.idOf("document 00002.txt");
  app.window->show();
  app.model->setDocSheet(DocSheet{DocSheet::Rename{id}});
  // Setting the request on the model is what opens a sheet. The screen creates the dialog in
  // response, so the tests wait for it and do not expect it at once.
  QTRY_VERIFY(app.screen->sheet());
  auto* sheet = qobject_cast<RenameSheet*>(app.screen->sheet());
  QVERIFY(sheet);
  QLineEdit* field = sheet->field();
  QCOMPARE(field->text(), "document 00002.txt");
  // A blank name is refused by the library; the sheet stays open.
  field->selectAll();
  QTest::keyClicks(field, "   ");
  // The button is disabled for a blank name, yet Return still submits it. The request then reaches
  // the library, whose refusal arrives as an alert.
  QVERIFY(!sheet->findChild<QPushButton*>("rename")->isEnabled());
  QTest::keyClick(field, Qt::Key_Return);
  QTRY_COMPARE(app.model->alertMessage().value_or(QString()), "Enter a file name without slashes.");
  QVERIFY(app.finish());
  QVERIFY(app.screen->sheet());
  app.model->setAlertMessage(std::nullopt);
  field->selectAll();
  // Typed without an extension, the name becomes "Knee report.txt": the old extension is kept. The
  // document keeps its id as well, which is why it can be looked up by the same id afterwards.
  QTest::keyClicks(field, "Knee report");
  QTest::keyClick(field, Qt::Key_Return);
  QTRY_VERIFY(!app.screen->sheet());
  QVERIFY(app.finish());
  QVERIFY(std::filesystem::exists(app.world.root() / "Scans/2014/Knee report.txt"));
  QVERIFY(!app.model->docSheet());
  QCOMPARE(app.model->document(id)->filename, "Knee report.txt");
  // Escape closes without a change.
  app.model->setDocSheet(DocSheet{DocSheet::Rename{id}});
  QTRY_VERIFY(app.screen->sheet());
  QTest::keyClick(app.screen->sheet(), Qt::Key_Escape);
  QTRY_VERIFY(!app.model->docSheet());
}

void DocumentsScreenTest::mergeDefault_data() {
  QTest::addColumn<QVector<DocRow>>("docs");
  QTest::addColumn<QString>("expected");
  auto pdf = [](const QString& id, const QString& status, std::optional<std::int64_t> pages) {
    DocRow r = doc(id, status);
    r.pageCount = pages;
    return r;
  };
  DocRow image = doc("img", "processed", "image");
  QTest::newRow("more pages wins") << QVector<DocRow>{pdf("p3", "processed", 3), pdf("p5", "processed", 5)}
                                   << "p5";
  // Being processed outweighs the page count and the file type: the new PDF has 9 pages and is
  // listed first, but the processed image without a page count is chosen.
  QTest::newRow("processed image over new PDF") << QVector<DocRow>{pdf("new", "new", 9), image} << "img";
  QTest::newRow("tie goes to the first")
      << QVector<DocRow>{pdf("x", "processed", 2), pdf("y", "processed", 2)} << "x";
  QTest::newRow("no pages counts as 0")
      << QVector<DocRow>{pdf("none", "processed", std::nullopt), pdf("one", "processed", 1)} << "one";
}

void DocumentsScreenTest::mergeDefault() {
  QFETCH(QVector<DocRow>, docs);
  QFETCH(QString, expected);
  QStringList ids;
  for (const DocRow& row : docs) ids.append(row.id);
  QCOMPARE(MergeSheet::defaultPrimary(docs, ids), expected);
  // Without rows there is nothing to compare, so the first id is taken; with no ids at all the
  // result is an empty string.
  QCOMPARE(MergeSheet::defaultPrimary({}, {"first", "second"}), "first");
  QCOMPARE(MergeSheet::defaultPrimary({}, {}), QString());
}

void DocumentsScreenTest::mergeSheetByKeyboard() {
  Opened app;
  QVERIFY(app.settle());
  // Both processed text files: the one with more pages (document 21, four pages) is the default.
  const QString other = app.idOf("document 00001.txt");
  const QString keep = app.idOf("document 00021.txt");
  app.window->show();
  // An id without a row is neither shown nor merged nor trashed.
  app.model->setDocSheet(DocSheet{DocSheet::Merge{{other, "0123456789abcdef", keep}}});
  QTRY_VERIFY(app.screen->sheet());
  auto* sheet = qobject_cast<MergeSheet*>(app.screen->sheet());
  // The unknown id between the two is dropped and the others keep the order of the request. The
  // default is still the second one, because it goes by pages and not by position.
  QCOMPARE(sheet->shownIDs(), (QStringList{other, keep}));
  QCOMPARE(sheet->primary(), keep);
  sheet->findChild<QCheckBox*>("trashOthers")->setChecked(true);
  QTest::keyClick(sheet, Qt::Key_Return);
  QTRY_VERIFY(!app.screen->sheet());
  QVERIFY(app.finish());
  // After the merge the selection moves to the document that was kept, so it does not point at the
  // one whose file went to the Trash.
  QCOMPARE(app.model->selectedDocIDs(), QSet<QString>{keep});
  QVERIFY(!app.model->alertMessage());
  QVERIFY(!std::filesystem::exists(app.world.root() / "Scans/2013/document 00001.txt"));
  QVERIFY(std::filesystem::exists(app.world.root() / "Scans/2020/document 00021.txt"));
  // One document alone cannot be merged.
  app.model->setDocSheet(DocSheet{DocSheet::Merge{{keep}}});
  QTRY_VERIFY(app.screen->sheet());
  QVERIFY(!app.screen->sheet()->findChild<QPushButton*>("merge")->isEnabled());
  QTest::keyClick(app.screen->sheet(), Qt::Key_Escape);
  QTRY_VERIFY(!app.model->docSheet());
}

void DocumentsScreenTest::duplicatesSheet() {
  Opened app;
  QVERIFY(app.settle());
  app.window->show();
  app.model->setDocSheet(DocSheet{DocSheet::Duplicates{}});
  QTRY_VERIFY(app.screen->sheet());
  auto* sheet = qobject_cast<DuplicatesSheet*>(app.screen->sheet());
  QTRY_VERIFY(!sheet->visibleGroups().isEmpty());
  // The number of groups depends on the generated library, so the test remembers it and compares
  // against it, with no fixed number.
  const int before = static_cast<int>(sheet->visibleGroups().size());
  QTest::mouseClick(sheet->findChildren<QPushButton*>("notDuplicates").front(), Qt::LeftButton);
  QCOMPARE(sheet->visibleGroups().size(), before - 1);
  // When the only group was set aside the sheet has to show its empty notice; with more groups
  // left there is nothing to check here.
  if (before == 1) QTRY_VERIFY(!sheet->findChild<QWidget*>("noDuplicates")->isHidden());
  QTest::keyClick(sheet, Qt::Key_Return);
  QTRY_VERIFY(!app.model->docSheet());
  // Reopened, the group set aside is back; Merge… hands over to the merge sheet.
  app.model->setDocSheet(DocSheet{DocSheet::Duplicates{}});
  QTRY_VERIFY(app.screen->sheet());
  sheet = qobject_cast<DuplicatesSheet*>(app.screen->sheet());
  QTRY_COMPARE(sheet->visibleGroups().size(), before);
  QTest::mouseClick(sheet->findChildren<QPushButton*>("mergeGroup").front(), Qt::LeftButton);
  QTRY_VERIFY(qobject_cast<MergeSheet*>(app.screen->sheet()));
  // The count on the screen comes from the same search, once the screen is on view.
  QTRY_VERIFY(app.screen->pane().duplicateGroups() >= 1);
}

void DocumentsScreenTest::trashConfirmation() {
  Opened app;
  QVERIFY(app.settle());
  app.window->show();
  const QString id = app.idOf("document 00003.txt");
  app.model->setSelectedDocIDs({id});
  // The id has no row and therefore no file name, so the title falls back to a count even for a
  // single document.
  app.model->setTrashTargets({"0000000000000000"});
  QCOMPARE(app.screen->trashTitle(), "Move 1 document to the Trash?");
  // The title counts the targets as given: the same id three times reads as 3 documents. A name is
  // shown just for a single target with a row.
  app.model->setTrashTargets({id, id, id});
  QCOMPARE(app.screen->trashTitle(), "Move 3 documents to the Trash?");
  app.model->setTrashTargets({id});
  QCOMPARE(app.screen->trashTitle(), "Move “document 00003.txt” to the Trash?");
  app.model->setShowTrashConfirm(true);
  QTRY_VERIFY(app.screen->trashConfirmation());
  QTest::mouseClick(app.screen->trashConfirmation()->findChild<QPushButton*>("cancel"), Qt::LeftButton);
  QTRY_VERIFY(!app.model->showTrashConfirm());
  // Cancel drops the targets but leaves the selection alone. The targets therefore have to be set
  // again before the confirmation is opened a second time.
  QVERIFY(app.model->trashTargets().isEmpty());
  QCOMPARE(app.model->selectedDocIDs(), QSet<QString>{id});
  app.model->setTrashTargets({id});
  app.model->setShowTrashConfirm(true);
  QTRY_VERIFY(app.screen->trashConfirmation());
  QTest::mouseClick(app.screen->trashConfirmation()->findChild<QPushButton*>("moveToTrash"), Qt::LeftButton);
  QVERIFY(app.finish());
  QVERIFY(!app.model->alertMessage());
  // The document has to disappear from the model, the selection and its folder; each is checked
  // separately because the window reads from the first two and not from the disk.
  QVERIFY(!app.model->document(id));
  QVERIFY(app.model->selectedDocIDs().isEmpty());
  QVERIFY(!std::filesystem::exists(app.world.root() / "Scans/2015/document 00003.txt"));
}

void DocumentsScreenTest::refusedFiles_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<bool>("executable");
  // Played as a file system without modes (exFAT, FAT, NTFS, many network shares), where every
  // file shows execute bits.
  QTest::addColumn<bool>("modeless");
  QTest::addColumn<bool>("refused");
  QTest::newRow("text") << "letter.txt" << QByteArray("hello\n") << false << false << false;
  QTest::newRow("PDF") << "scan.pdf" << QByteArray("hello\n") << false << false << false;
  // Same name and content as the PDF row above; the execute bit is the one difference, so it alone
  // causes the refusal.
  QTest::newRow("exec bit") << "scan.pdf" << QByteArray("hello\n") << true << false << true;
  QTest::newRow("desktop entry") << "open me.desktop" << QByteArray("hello\n") << false << false << true;
  QTest::newRow("shell script") << "results.sh" << QByteArray("hello\n") << false << false << true;
  QTest::newRow("Python") << "chart.py" << QByteArray("hello\n") << false << false << true;
  QTest::newRow("exec bits without modes, shell script named so")
      << "results.sh" << QByteArray("hello\n") << false << true << true;
  // What the content is decides whatever the name says: a program, a script or a desktop entry
  // named like a document is refused, a harmless file opens; so too where execute bits say nothing.
  const struct {
    const char* what;
    // Contents with zero bytes are built with an explicit length, because a QByteArray made from a
    // plain literal stops at the first zero and would cut the header short.
    QByteArray bytes;
    bool code;
  } contents[] = {
      {"program", elfProgram(), true},
      {"shell script", "#!/bin/sh\necho hello\n", true},
      // A type refused only through the type it belongs to (a C shell script is a shell script).
      {"C shell script", "#!/bin/csh\necho hello\n", true},
      {"desktop entry", "[Desktop Entry]\nType=Application\nName=Report\nExec=sh -c true\n", true},
      {"PDF", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n", false},
      {"JPEG", QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20), false},
      {"PNG",
       QByteArray("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00",
                  29),
       false},
      {"text", "Blood pressure 120/80, pulse 64.\n", false},
  };
  // Crosses 8 contents with 4 names and 2 kinds of file system into 64 rows, named for example
  // "program as report.pdf, without modes". The execute bit is never set on the file, and the
  // expected result is taken from the content alone.
  for (const auto& content : contents)
    for (const char* name : {"report", "report.pdf", "report.jpg", "report.txt"})
      for (const bool modeless : {false, true})
        QTest::addRow("%s as %s%s", content.what, name, modeless ? ", without modes" : "")
            << name << content.bytes << false << modeless << content.code;
}

void DocumentsScreenTest::refusedFiles() {
  QFETCH(QString, name);
  QFETCH(QByteArray, content);
  QFETCH(bool, executable);
  QFETCH(bool, modeless);
  QFETCH(bool, refused);
  QTemporaryDir dir;
  const std::filesystem::path file = (dir.path() + "/" + name).toStdString();
  // The stream is a temporary and closes at the end of this statement, so the whole content is in
  // the file before it is opened below.
  std::ofstream(file, std::ios::binary) << content.toStdString();
  if (executable)
    std::filesystem::permissions(file, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
  // Empty for ordinary rows. When filled, it lives until the end of the test, so the played file
  // system is still in place while FileActions::open examines the file.
  std::optional<fixtures::PlayedFileSystemKind> played;
  if (modeless) played.emplace(fixtures::FileSystemKind{"without modes", 0, 0, 0, 0, true});
  QList<QUrl> opened;
  auto& desktop = FileActions::desktop();
  const auto saved = desktop;
  // Stands in for the desktop's opener and records the URL, so the test starts no real program. It
  // returns true, as if opening had worked, so a refusal cannot come from a failed opener.
  desktop.openUrl = [&](const QUrl& url) {
    opened.append(url);
    return true;
  };
  const auto refusal = FileActions::open(file);
  // Put back before the first comparison. A failing QCOMPARE returns from the test at once, and
  // the handler left behind would refer to the local list that no longer exists.
  desktop = saved;
  QCOMPARE(refusal.has_value(), refused);
  QCOMPARE(opened.size(), refused ? 0 : 1);
  // One sentence, whatever gave the file away.
  if (refused)
    QCOMPARE(*refusal, QStringLiteral("\u201C") + name +
                           QStringLiteral("\u201D could run a program when opened, so it is not opened. Use "
                                          "Show in File Manager to look at it."));
}

// Records on a USB stick, where every file shows execute bits: documents open, and a program or a
// script is still refused by what it holds.
void DocumentsScreenTest::openOnAnExfatDisk() {
  const fixtures::ExfatDisk disk;
  // Where the disk cannot be mounted the test is skipped with the reason given, so that it does
  // not count as passed.
  if (!disk.mounted()) QSKIP(disk.whyNot().c_str());
  const struct {
    const char* name;
    QByteArray bytes;
    bool refused;
  } files[] = {
      {"scan.pdf", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n", false},
      {"letter.txt", "Blood pressure 120/80, pulse 64.\n", false},
      {"report.pdf", "#!/bin/csh\necho hello\n", true},
      {"x.pdf", elfProgram(), true},
  };
  auto& desktop = FileActions::desktop();
  const auto saved = desktop;
  int opened = 0;
  desktop.openUrl = [&](const QUrl&) {
    ++opened;
    return true;
  };
  for (const auto& file : files) {
    std::ofstream(disk / file.name, std::ios::binary) << file.bytes.toStdString();
    // The counter runs across all the files, so the difference from before shows whether this one
    // reached the opener: 0 when refused, 1 when opened.
    const int before = opened;
    const bool refused = FileActions::open(disk / file.name).has_value();
    QVERIFY2(refused == file.refused, file.name);
    QCOMPARE(opened - before, file.refused ? 0 : 1);
  }
  desktop = saved;
}

void DocumentsScreenTest::snapshots_data() {
  QTest::addColumn<bool>("dark");
  QTest::newRow("light") << false;
  QTest::newRow("dark") << true;
}

void DocumentsScreenTest::snapshots() {
  QFETCH(bool, dark);
  // Applied before the window is built, so the widgets are created with the palette they are
  // pictured in.
  Palettes::apply(dark ? Appearance::dark : Appearance::light);
  Opened app;
  QVERIFY(app.settle());
  const QString folder = snapshotDir();
  const QString suffix = dark ? "-dark.png" : "-light.png";
  app.window->show();
  QStringList bulk;
  for (const char* name : {"document 00001.txt", "document 00004.txt", "document 00011.txt"})
    bulk.append(app.idOf(name));
  app.model->setSelectedDocIDs(QSet<QString>(bulk.begin(), bulk.end()));
  // The duplicate count arrives from a search that runs after the screen is shown. Waiting for it
  // makes sure the picture includes the hint.
  QTRY_VERIFY(app.screen->pane().duplicateGroups() > 0);
  QVERIFY(app.screen->grab().save(folder + "/documents-bulk" + suffix));
  // The first entry spells out the pair type so that auto can deduce the list's type; the entries
  // after it can then be plain braces. The names end up in the file names, as in
  // "sheet-merge-dark.png".
  const auto sheets = {std::pair<QString, DocSheet>{"rename", DocSheet{DocSheet::Rename{bulk[0]}}},
                       {"merge", DocSheet{DocSheet::Merge{bulk}}},
                       {"duplicates", DocSheet{DocSheet::Duplicates{}}}};
  for (const auto& [name, request] : sheets) {
    app.model->setDocSheet(request);
    QTRY_VERIFY(app.screen->sheet() && app.screen->sheet()->isVisible());
    // These two sheets fill in part of their content after opening, the groups here and the name
    // suggestion below. A picture taken too early would differ from run to run.
    if (name == "duplicates")
      QTRY_VERIFY(!qobject_cast<DuplicatesSheet*>(app.screen->sheet())->visibleGroups().isEmpty());
    if (name == "rename") QTRY_VERIFY(qobject_cast<RenameSheet*>(app.screen->sheet())->suggestion());
    QDialog* sheet = app.screen->sheet();
    sheet->adjustSize();
    QVERIFY(sheet->grab().save(folder + "/sheet-" + name + suffix));
    sheet->reject();
    // The model has to drop the request before the next one is set; otherwise the wait for a
    // visible sheet could find the one being closed.
    QTRY_VERIFY(!app.model->docSheet());
  }
}

// Creates the QApplication that widgets need and runs the tests. The class with Q_OBJECT is
// defined in a .cpp file, so its generated moc code has to be included at the end of that same
// file.
QTEST_MAIN(DocumentsScreenTest)
#include "documents_screen_test.moc"
