// The Quick Look window: what it reads of each kind of file (and the sentence in place of a file
// it cannot show), the three controls of the documents screen that open it with the right content,
// and the keys that close it and let go of the model's location.

#include <fstream>

#include <QLabel>
#include <QMenu>
#include <QPdfDocument>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include "kit/empty_state.h"
#include "kit/file_path.h"
#include "kit/palette.h"
#include "kit/tool_tip.h"
#include "model/app_model.h"
#include "model/quick_look.h"
#include "screens/documents/detail/detail_view.h"
#include "screens/documents/documents_screen.h"
#include "screens/documents/list_pane.h"
#include "shell/quick_look_window.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/settle.h"
#include "tests/support/image_builder.h"
#include "tests/support/pdf_builder.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::settleLayout;
using orvane::app::testing::snapshotDir;

namespace {

// Parent folders are made first because an output stream never creates them. Binary mode keeps the
// bytes exactly as given, which the encoding tests need. The stream is a temporary, so the file is
// flushed and closed before the function returns.
void writeText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Each page carries its own number, counted from 1: two pages read "Page 1" and "Page 2".
void writePdf(const std::filesystem::path& file, int pages) {
  std::filesystem::create_directories(file.parent_path());
  fixtures::PdfBuilder builder;
  for (int i = 0; i < pages; ++i) builder.addPage({.lines = {"Page " + std::to_string(i + 1)}});
  builder.write(file);
}

// A PDF whose name is not UTF-8, as a disk written on an old system has it.
const char* const latin1Pdf = "O\xe8kovac\xed preukaz.pdf";

// A few files of every kind the window shows, beside the generated library's text files.
void writeFiles(const std::filesystem::path& root) {
  writePdf(root / "Quick/report.pdf", 2);
  // The name is joined as raw bytes, so the file on disk keeps the two bytes that are not valid
  // UTF-8.
  writePdf(root / "Quick" / latin1Pdf, 1);
  fixtures::writeImage(root / "Quick/scan.png", {});
  // controlsOpenIt() looks for this first line in the text view, so the two must change together.
  writeText(root / "Quick/note.txt", "Kontrola: čaj, ľad, Žilina\nSecond line\n");
}

// The documents screen over a library holding those files, with a presenter on its window.
struct Opened {
  // Members are destroyed in reverse order: the window goes first, then the model, and the library
  // last, so nothing outlives what it was built on. Keep this order when adding members.
  AppFixture world{4};
  std::unique_ptr<AppModel> model;
  std::unique_ptr<QWidget> window;
  DocumentsScreen* screen = nullptr;
  QuickLookPresenter* presenter = nullptr;

  Opened() {
    // The files must be on disk before the model is made over the library, so that idOf() can find
    // them once the model has settled.
    writeFiles(world.root());
    model = world.model({"-noPrewarm", "1"});
    window = std::make_unique<QWidget>();
    window->resize(1200, 800);
    screen = new DocumentsScreen(*model, window.get());
    screen->resize(1200, 800);
    presenter = new QuickLookPresenter(*model, window.get());
  }
  // Matches the name as the model lists it and returns the first hit. An unknown name gives an
  // empty id, which callers have to check before selecting it.
  QString idOf(const QString& fileName) const {
    for (const DocRow& row : model->documents()) {
      if (row.filename == fileName) return row.id;
    }
    return {};
  }
  // For names that are valid UTF-8 only: fromStdString() decodes as UTF-8 and would lose the bytes
  // of the Latin-1 name. controlsOpenIt() goes through fromPath() for that reason.
  QString pathOf(const char* relative) const {
    return QString::fromStdString((world.root() / relative).string());
  }
};

}  // namespace

// Qt Test runs each private slot as a test, with the rows of its _data slot where it has one.
// read() and longTextIsCut() call QuickLook::read() directly on a temporary folder; the others
// each build their own Opened and work through the window.
class QuickLookTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before every test and every data row, so a dark snapshot leaves no dark palette behind
  // for the next one.
  void init() { Palettes::apply(Appearance::light); }
  void read_data();
  void read();
  void longTextIsCut();
  void controlsOpenIt_data();
  void controlsOpenIt();
  void keysCloseIt_data();
  void keysCloseIt();
  void missingFileSaysSo();
  void pictureCutShortHasNoPreview();
  void snapshots_data();
  void snapshots();
};

// The kind travels as an int, so the enum needs no meta-type registration. The last column is a
// piece of the expected text or message; for a pdf or a picture it is empty and not looked at.
void QuickLookTest::read_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("says");
  using Kind = QuickLookContent::Kind;
  QTest::newRow("pdf") << "a.pdf" << int(Kind::pdf) << "";
  QTest::newRow("picture") << "b.png" << int(Kind::image) << "";
  QTest::newRow("text in UTF-8") << "c.txt" << int(Kind::text) << "Žilina, čaj, ľad";
  QTest::newRow("text in Windows-1250") << "d.md" << int(Kind::text) << "čaj";
  QTest::newRow("csv") << "e.csv" << int(Kind::text) << "date,value";
  QTest::newRow("missing") << "gone.pdf" << int(Kind::message)
                           << "“gone.pdf” is no longer in the records folder";
  // The folder has a pdf name, so this row shows that the extension alone does not decide the
  // outcome.
  QTest::newRow("a folder") << "folder.pdf" << int(Kind::message) << "is not a regular file";
  QTest::newRow("a damaged pdf") << "broken.pdf" << int(Kind::message) << "or it is damaged";
  QTest::newRow("locked pdf, no saved password") << "locked.pdf" << int(Kind::message) << "locked";
  QTest::newRow("locked pdf, saved password") << "unlocked.pdf" << int(Kind::pdf) << "";
  QTest::newRow("a kind it cannot show") << "sheet.xlsx" << int(Kind::message) << "cannot show this kind";
  QTest::newRow("a program named as a picture")
      << "program.png" << int(Kind::message) << "“program.png” holds no picture that can be shown";
  QTest::newRow("text named as a picture") << "note.jpg" << int(Kind::message) << "holds no picture";
}

void QuickLookTest::read() {
  QFETCH(QString, file);
  QFETCH(int, kind);
  QFETCH(QString, says);
  QTemporaryDir dir;
  const std::filesystem::path root = dir.path().toStdString();
  // Written before the two encryptPdf() calls, which take it as their source. Its three pages are
  // also what the unlocked copy must report.
  writePdf(root / "a.pdf", 3);
  fixtures::writeImage(root / "b.png", {});
  writeText(root / "c.txt", "Žilina, čaj, ľad");
  // The literal is split because "a" is a hex digit and would be swallowed by the escape. The
  // bytes are E8 61 6A: E8 opens a three-byte sequence in UTF-8 and 61 cannot continue it, so the
  // text is readable only in the older encoding.
  writeText(root / "d.md",
            "\xe8"
            "aj");  // "čaj" in Windows-1250
  writeText(root / "e.csv", "date,value\n2024-01-01,5\n");
  std::filesystem::create_directory(root / "folder.pdf");
  writeText(root / "broken.pdf", "%PDF-1.4\nnot really\n");
  fixtures::encryptPdf(root / "a.pdf", root / "locked.pdf", "s3cret");
  fixtures::encryptPdf(root / "a.pdf", root / "unlocked.pdf", "kept");
  writeText(root / "sheet.xlsx", "PK");
  // Split after the escape because "E" is a hex digit too. The seven bytes are the escape, three
  // letters and three small numbers; 120 zeros follow, which makes 127 bytes with the start of an
  // ELF program.
  writeText(root / "program.png", std::string("\x7f"
                                              "ELF\x02\x01\x01",
                                              7) +
                                      std::string(120, '\0'));
  writeText(root / "note.jpg", "Not a picture at all.\n");

  // The list of saved passwords holds just the one for unlocked.pdf, which is what separates the
  // two locked rows. No row writes gone.pdf, so for that name the read meets no file.
  const QuickLookContent content = QuickLook::read(root / file.toStdString(), {"kept"});
  QCOMPARE(int(content.kind), kind);
  // Checked before the switch because the path must be filled in for failures as well.
  QCOMPARE(content.path, QString::fromStdString((root / file.toStdString()).string()));
  switch (content.kind) {
    case QuickLookContent::Kind::pdf:
      QVERIFY(content.pdf);
      QCOMPARE(content.pdf->pageCount(), 3);
      break;
    case QuickLookContent::Kind::text:
      QVERIFY2(content.text.contains(says), qPrintable(content.text));
      QVERIFY(!content.truncated);
      break;
    case QuickLookContent::Kind::message:
      QVERIFY(!content.heading.isEmpty());
      // Only a file that is not there counts as missing. A folder, a damaged file or a locked one
      // gives a message with this flag off.
      QCOMPARE(content.missing, file == QLatin1String("gone.pdf"));
      QVERIFY2(content.message.contains(says), qPrintable(content.message));
      QVERIFY(!content.pdf);
      break;
    case QuickLookContent::Kind::image:
      break;
  }
}

void QuickLookTest::longTextIsCut() {
  QTemporaryDir dir;
  const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "long.txt";
  // Two-byte characters across the limit: the cut never splits one.
  std::string text;
  while (text.size() <= QuickLook::textLimit + 10) text += "ľ";
  // The leading "x" puts every two-byte letter at an odd offset, so an even limit falls inside a
  // letter. With a limit of 8, "x" and three letters fill 7 bytes and byte 8 is half of the
  // fourth, which has to be dropped whole.
  writeText(file, "x" + text);
  const QuickLookContent content = QuickLook::read(file, {});
  QCOMPARE(int(content.kind), int(QuickLookContent::Kind::text));
  QVERIFY(content.truncated);
  QVERIFY(content.text.toUtf8().size() <= qsizetype(QuickLook::textLimit));
  // Half a letter left at the end would have been decoded as this character.
  QVERIFY(!content.text.contains(QChar::ReplacementCharacter));
  QVERIFY(content.text.endsWith(QStringLiteral("ľ")));
}

void QuickLookTest::controlsOpenIt_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<QByteArray>("file");  // the name's bytes
  QTest::addColumn<QString>("shown");
  // Three controls by four files make twelve rows, so each control is tried with each kind of
  // content.
  for (const char* control : {"space", "eye button", "manage menu"}) {
    QTest::addRow("%s, pdf", control) << control << QByteArray("report.pdf") << "pdf";
    QTest::addRow("%s, picture", control) << control << QByteArray("scan.png") << "image";
    QTest::addRow("%s, text", control) << control << QByteArray("note.txt") << "text";
    QTest::addRow("%s, pdf named in Latin-1", control) << control << QByteArray(latin1Pdf) << "pdf";
  }
}

void QuickLookTest::controlsOpenIt() {
  QFETCH(QString, control);
  QFETCH(QByteArray, file);
  QFETCH(QString, shown);
  // Bytes that are not UTF-8 are shown as U+FFFD.
  const QString name = QString::fromUtf8(file);
  Opened app;
  // The model has to finish loading before its documents can be searched by name.
  QVERIFY(AppFixture::settle(*app.model));
  const QString id = app.idOf(name);
  QVERIFY2(!id.isEmpty(), qPrintable(name));
  app.window->show();
  QVERIFY(QTest::qWaitForWindowExposed(app.window.get()));
  app.model->setSelectedDocIDs({id});

  if (control == QLatin1String("space")) {
    auto* table = app.screen->pane().table();
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Space);
  } else {
    QToolButton* button = nullptr;
    const char* name = control == QLatin1String("eye button") ? "quickLook" : "manageMenu";
    // Looked up again on each try, since the button may appear only some event loop passes after
    // the selection. The assignment inside the condition keeps the last one found.
    QTRY_VERIFY((button = app.screen->findChild<QToolButton*>(name)) && button->isVisible());
    if (control == QLatin1String("eye button")) {
      button->click();
    } else {
      QMenu* menu = button->menu();
      // The signal is sent by hand, so whatever the menu prepares on opening is done without
      // popping it up on screen.
      emit menu->aboutToShow();
      QAction* look = menu->findChild<QAction*>("quickLook");
      QVERIFY(look);
      look->trigger();
    }
  }
  const std::filesystem::path onDisk = app.world.root() / "Quick" / file.toStdString();
  const QString path = fromPath(onDisk);
  // Compared without waiting: the location must be set by the time the control's handler returns.
  // Only the window's content may come later.
  QCOMPARE(app.model->quickLookURL(), std::optional<QString>(path));
  // The location must lead back to the very same bytes on disk, which matters for the Latin-1
  // name, where the shown name has lost them.
  QCOMPARE(toPath(path), onDisk);
  QuickLookWindow* window = app.presenter->window();
  QVERIFY(window);
  QTRY_VERIFY(window->isVisible());
  QCOMPARE(window->path(), path);
  QTRY_COMPARE(window->shownCase(), shown);
  QCOMPARE(window->findChild<QLabel*>("quickLookName")->text(), name);
  // The whole path in its tooltip, shown as the name is.
  QCOMPARE(window->findChild<QLabel*>("quickLookName")->toolTip(),
           plainToolTip(QString::fromUtf8(QByteArray::fromStdString(onDisk.native()))));
  // The detail beside the list shows the same file's page.
  if (shown == QLatin1String("pdf")) {
    auto* detail = app.screen->findChild<DocumentDetailView*>();
    QVERIFY(detail);
    QTRY_COMPARE(detail->previewCase(), "pdf");
  }
  if (shown == QLatin1String("text")) {
    QVERIFY(window->findChild<QPlainTextEdit*>("quickLookText")
                ->toPlainText()
                .startsWith(QStringLiteral("Kontrola: čaj, ľad, Žilina")));
  }
  window->close();
}

void QuickLookTest::keysCloseIt_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("file");
  QTest::newRow("space over a pdf") << int(Qt::Key_Space) << "report.pdf";
  QTest::newRow("escape over a pdf") << int(Qt::Key_Escape) << "report.pdf";
  QTest::newRow("space over text") << int(Qt::Key_Space) << "note.txt";
  QTest::newRow("escape over a picture") << int(Qt::Key_Escape) << "scan.png";
}

void QuickLookTest::keysCloseIt() {
  QFETCH(int, key);
  QFETCH(QString, file);
  Opened app;
  QVERIFY(AppFixture::settle(*app.model));
  app.window->show();
  // The temporary byte array lives until the end of the full expression, so the pointer stays
  // valid for the whole pathOf() call.
  app.model->setQuickLookURL(app.pathOf(("Quick/" + file).toUtf8().constData()));
  // A QPointer turns null when its object is deleted, so the checks below prove that the window is
  // gone and not merely hidden.
  QPointer<QuickLookWindow> window = app.presenter->window();
  QVERIFY(window);
  QVERIFY(QTest::qWaitForWindowActive(window));
  // Waiting out the opening state means the focus is looked up among the views of the finished
  // content.
  QTRY_VERIFY(window->shownCase() != QLatin1String("opening"));
  // The key reaches the window through whichever view holds the focus.
  QWidget* focus = window->focusWidget() ? window->focusWidget() : window.data();
  QTest::keyClick(focus, Qt::Key(key));
  QTRY_VERIFY(!window);
  QVERIFY(!app.model->quickLookURL());
  QVERIFY(!app.presenter->window());
  // Opened again later, it is a fresh window.
  app.model->setQuickLookURL(app.pathOf("Quick/note.txt"));
  QVERIFY(app.presenter->window());
  QTRY_COMPARE(app.presenter->window()->shownCase(), "text");
  // Clearing the location closes it too.
  QPointer<QuickLookWindow> again = app.presenter->window();
  app.model->setQuickLookURL(std::nullopt);
  QTRY_VERIFY(!again);
}

void QuickLookTest::missingFileSaysSo() {
  Opened app;
  QVERIFY(AppFixture::settle(*app.model));
  app.window->show();
  const QString first = app.pathOf("Quick/report.pdf");
  app.model->setQuickLookURL(first);
  QuickLookWindow* window = app.presenter->window();
  QTRY_COMPARE(window->shownCase(), "pdf");
  // Another location while it is open: the same window shows the new file.
  std::filesystem::remove(app.world.root() / "Quick/note.txt");
  app.model->setQuickLookURL(app.pathOf("Quick/note.txt"));
  // The pointer is compared to prove that the window was reused, not closed and replaced.
  QCOMPARE(app.presenter->window(), window);
  QTRY_COMPARE(window->shownCase(), "message");
  auto* message = window->findChild<EmptyState*>("quickLookMessage");
  QCOMPARE(message->title(), "File not found");
  QVERIFY2(message->description().contains(QStringLiteral("“note.txt”")), qPrintable(message->description()));
  QVERIFY(message->isVisible());
  QVERIFY(!window->findChild<QWidget*>("quickLookOpen")->isEnabled());
  // A missing file does not clear the location; it stays set while the window shows its message.
  QCOMPARE(app.model->quickLookURL(), std::optional<QString>(app.pathOf("Quick/note.txt")));
}

// A picture whose header reads but whose pixels are cut off: the window says there is no preview
// rather than showing an empty canvas with zoom controls.
void QuickLookTest::pictureCutShortHasNoPreview() {
  Opened app;
  const std::filesystem::path whole = app.world.root() / "Quick/scan.png";
  std::ifstream in(whole, std::ios::binary);
  std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A PNG starts with an 8-byte signature, then the header chunk: 4 bytes of length, 4 of type, 13
  // of data and 4 of checksum. That is 8 + 25 = 33, and the file must be longer for the cut to
  // remove anything.
  QVERIFY(png.size() > 33);
  // The signature and the header chunk, nothing after.
  writeText(app.world.root() / "Quick/cut.png", png.substr(0, 33));
  QVERIFY(AppFixture::settle(*app.model));
  app.window->show();
  app.model->setQuickLookURL(app.pathOf("Quick/cut.png"));
  QuickLookWindow* window = app.presenter->window();
  QVERIFY(window);
  QTRY_COMPARE(window->shownCase(), "message");
  auto* message = window->findChild<EmptyState*>("quickLookMessage");
  QCOMPARE(message->title(), "No preview");
  QVERIFY2(message->description().contains(QStringLiteral("“cut.png” holds no picture")),
           qPrintable(message->description()));
  QVERIFY(message->isVisible());
  QTRY_VERIFY(!window->findChild<QWidget*>("quickLookImage"));
}

void QuickLookTest::snapshots_data() {
  QTest::addColumn<bool>("dark");
  QTest::addColumn<QString>("file");
  QTest::newRow("light, pdf") << false << "report.pdf";
  QTest::newRow("dark, text") << true << "note.txt";
  QTest::newRow("dark, missing") << true << "gone.pdf";
}

void QuickLookTest::snapshots() {
  QFETCH(bool, dark);
  QFETCH(QString, file);
  // Set before the widgets are built, so that they are created under the wanted palette.
  Palettes::apply(dark ? Appearance::dark : Appearance::light);
  Opened app;
  QVERIFY(AppFixture::settle(*app.model));
  app.window->show();
  app.model->setQuickLookURL(app.pathOf(("Quick/" + file).toUtf8().constData()));
  QuickLookWindow* window = app.presenter->window();
  // A fixed size keeps the pictures comparable from run to run.
  window->resize(640, 720);
  QTRY_VERIFY(window->shownCase() != QLatin1String("opening"));
  QVERIFY(settleLayout(*window));
  // For example, report.pdf in light gives quick-look-report-light.png. The picture is only saved;
  // the test fails if saving does, not if the look changes.
  const QString name = QFileInfo(file).baseName() + (dark ? "-dark" : "-light");
  QVERIFY(window->grab().save(snapshotDir() + "/quick-look-" + name + ".png"));
  window->close();
}

// The generated moc code is included below because the Q_OBJECT class is declared in this source
// file and not in a header.
QTEST_MAIN(QuickLookTest)
#include "quick_look_test.moc"
