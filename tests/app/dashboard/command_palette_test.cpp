// The command palette: the rows for a query (groups, word test, caps, keywords, trimming), the
// highlight's bounds, what choosing a row does, and the overlay driven from the keyboard.

#include <algorithm>

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

#include "core/store/imaging_study.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "model/command_palette.h"
#include "shell/command_palette_view.h"
#include "shell/main_window.h"
#include "tests/app/support/app_fixture.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;

namespace {

// The defaults stand for a dated measurement; passing std::nullopt as the last argument gives one
// that was never dated. The latest text is the same for each analyte, so subtitles built from
// these differ only by date and count.
Analyte analyte(const QString& name, int count, std::optional<QString> last = QString("2024-03-05")) {
  Analyte a;
  a.name = name;
  a.count = count;
  a.last = std::move(last);
  a.latestText = "5.1 mmol/L";
  return a;
}

// The viewer flag decides whether the study has a 3-D view: with it, one WebViewer is added,
// without it the list stays empty. The tests for "Open 3D View" depend on that difference.
ImagingStudy study(const std::string& id, const std::string& description, bool viewer) {
  ImagingStudy s;
  s.id = id;
  s.path = "Imaging/" + id;
  s.description = description;
  s.studyDate = "2024-02-14";
  if (viewer) s.viewers.push_back(WebViewer{"3D", "Imaging/" + id + "/view.html", std::nullopt});
  return s;
}

// The id is the number in base 16, padded with zeros to sixteen digits, so doc(11, ...) gets
// "000000000000000b". Tests that look a document up must build the id the same way. The filename
// repeats the title, so a word found in one is found in the other as well.
DocRow doc(int i, const QString& title) {
  DocRow d;
  d.id = QString("%1").arg(i, 16, 16, QChar('0'));
  d.title = title;
  d.filename = title + ".pdf";
  d.status = "processed";
  d.docDate = "2024-01-02";
  return d;
}

// Owns the lists that a query reads. sources() hands out pointers to these members, so the World
// has to outlive the Sources made from it, and a change to a list after the call is seen through
// the same pointers.
struct World {
  std::vector<Analyte> analytes;
  std::vector<ImagingStudy> studies;
  QVector<DocRow> documents;
  bool key = false;
  CommandPalette::Sources sources() const { return {&analytes, &studies, &documents, key}; }
};

// The numbers are chosen to reach the limits: twelve documents share the word "Blood", two more
// than are listed, and eleven analytes contain an "a". Five panel values have 9 results and five
// have 7, which gives ties for the ordering test. Only s1 has a 3-D view, and only HbA1c has no
// date.
World world() {
  World w;
  w.analytes = {analyte("Glucose", 3), analyte("HbA1c", 1234, std::nullopt), analyte("LDL cholesterol", 1)};
  for (int i = 0; i < 10; ++i) w.analytes.push_back(analyte(QString("Panel value %1").arg(i), i < 5 ? 7 : 9));
  w.studies = {study("s1", "Knee MRI", true), study("s2", "Chest X-ray", false)};
  for (int i = 0; i < 12; ++i) w.documents.push_back(doc(i, QString("Blood count %1").arg(i)));
  return w;
}

QStringList ids(const std::vector<CommandPalette::Item>& items) {
  QStringList out;
  for (const auto& item : items) out << item.id;
  return out;
}

// Returns null when no row has the id. The pointer refers into the given vector, so it may be used
// only while that vector lives; with a temporary list that means within the same expression.
const CommandPalette::Item* find(const std::vector<CommandPalette::Item>& items, const QString& id) {
  for (const auto& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

}  // namespace

// QtTest runs each private slot as a test, except init and the slots ending in _data, which supply
// the table for the test of the same name. A new table needs both names to agree, and its column
// names must match those in QFETCH.
class CommandPaletteTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls this before each test function and again before each row of its table, so every
  // case starts from the light palette.
  void init() { Palettes::apply(Appearance::light); }

  void emptyQueryShowsScreensAndActions_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("threeD");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("blanks and tabs") << "  \t " << true;
    QTest::newRow("no study with a 3-D view") << "" << false;
  }
  // Blanks and tabs count as no query, so the list is the same fifteen rows and there is no search
  // row. Checking the first, the tenth and the last row pins the order without spelling out each
  // entry.
  void emptyQueryShowsScreensAndActions() {
    QFETCH(QString, query);
    QFETCH(bool, threeD);
    World w = world();
    // Leaves only a study without a viewer. The expected count stays at fifteen, which shows that
    // "Open 3D View" does not depend on the studies.
    if (!threeD) w.studies = {study("s2", "Chest X-ray", false)};
    const auto items = CommandPalette::items(query, w.sources());
    QCOMPARE(items.size(), std::size_t(15));
    QCOMPARE(items.front().id, QString("screen-dashboard"));
    QCOMPARE(items[9].id, QString("screen-processing"));
    QCOMPARE(items.back().id, QString("action-Open 3D View"));
    QVERIFY(!find(items, "search"));
  }

  // Each row names an id and whether the query should list it. The ids of the mail and quality
  // rows carry no prefix, unlike those of screens, metrics, studies and documents.
  void wordTest_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("found");
    QTest::newRow("two words") << "labs vitals"
                               << "screen-labs" << true;
    QTest::newRow("order does not matter") << "vitals labs"
                                           << "screen-labs" << true;
    QTest::newRow("case does not matter") << "LABS"
                                          << "screen-labs" << true;
    QTest::newRow("no such screen") << "home"
                                    << "screen-dashboard" << false;
    QTest::newRow("mail through keywords") << "email"
                                           << "mail" << true;
    QTest::newRow("quality through keywords") << "duplicates"
                                              << "quality" << true;
    // Case is folded but accents are kept: "é" is a different letter from "e", so the query misses
    // "Glucose".
    QTest::newRow("accents count") << "glucosé"
                                   << "metric-Glucose" << false;
    QTest::newRow("study by description") << "knee"
                                          << "study-s1" << true;
    // Both words must match, which leaves "Blood count 11" alone among the twelve documents, so
    // the cap on documents cannot hide it. Its id ends in "b", eleven in base 16.
    QTest::newRow("document by title") << "blood 11" << QString("doc-%1").arg(11, 16, 16, QChar('0')) << true;
  }
  void wordTest() {
    QFETCH(QString, query);
    QFETCH(QString, id);
    QFETCH(bool, found);
    const World w = world();
    QCOMPARE(find(CommandPalette::items(query, w.sources()), id) != nullptr, found);
  }

  // Texts are folded once and searched as they are typed: what is found must be what a
  // case-insensitive search of every word finds, beyond ASCII too.
  void foldedWordTest_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("found");
    QTest::newRow("ASCII capitals") << "BLOOD"
                                    << "Blood count" << true;
    QTest::newRow("words in any order") << "count blood"
                                        << "Blood count" << true;
    QTest::newRow("one word missing") << "blood sugar"
                                      << "Blood count" << false;
    QTest::newRow("umlaut") << "ÜBER"
                            << "Überweisung" << true;
    QTest::newRow("accents count") << "uber"
                                   << "Überweisung" << false;
    // The query ends in the final form of sigma while the title has the capital. Case folding maps
    // both to the ordinary small sigma; plain lowercasing would leave the final form different and
    // miss the match.
    QTest::newRow("final sigma") << "σίσυφος"
                                 << "ΣΊΣΥΦΟΣ report" << true;
    // Folding keeps one character for one character here, so "ß" does not become "ss".
    QTest::newRow("no expansion of sharp s") << "strasse"
                                             << "Straße 5" << false;
    // The Kelvin sign U+212A folds to an ordinary "k", so a query outside ASCII can match a title
    // that is pure ASCII.
    QTest::newRow("Kelvin sign in the query") << "\u212A2"
                                              << "Vitamin K2" << true;
    // These two letters are a small and capital pair that UTF-16 stores as two units each. Folding
    // unit by unit would not pair them; the surrogates must be folded together.
    QTest::newRow("outside the BMP") << "\U00010428"
                                     << "\U00010400 note" << true;
  }
  // Three answers have to agree: the rows listed by items(), a plain case-insensitive search by
  // QString for each word, and matches() on the title alone. The World holds a single document, so
  // neither a cap nor another list can affect the result.
  void foldedWordTest() {
    QFETCH(QString, query);
    QFETCH(QString, title);
    QFETCH(bool, found);
    World w;
    w.documents = {doc(1, title)};
    const QString id = "doc-" + w.documents.front().id;
    const bool listed = find(CommandPalette::items(query, w.sources()), id) != nullptr;
    QCOMPARE(listed, found);
    // Text for the reference search: title and filename, as doc() filled them. As the filename is
    // only the title plus ".pdf", matches() on the title gives the same answer for these queries.
    const QString text = title + ' ' + w.documents.front().filename + "  ";
    const QStringList words = query.split(' ', Qt::SkipEmptyParts);
    QCOMPARE(listed, std::all_of(words.begin(), words.end(), [&](const QString& word) {
               return text.contains(word, Qt::CaseInsensitive);
             }));
    QCOMPARE(CommandPalette::matches(query, title), found);
  }

  // Eleven names contain "a" but eight are listed. HbA1c leads with 1234 results, then come the
  // five panel values with 9, and two places remain for the five with 7, which go to values 0 and
  // 1. The sort therefore has to be stable.
  void measurementRows() {
    const World w = world();
    auto items = CommandPalette::items("a", w.sources());
    QStringList metrics;
    for (const auto& item : items) {
      if (item.kind == "Measurement") metrics << item.title;
    }
    // The eight with most results; equal counts keep catalogue order.
    QCOMPARE(metrics, (QStringList{"HbA1c", "Panel value 5", "Panel value 6", "Panel value 7",
                                   "Panel value 8", "Panel value 9", "Panel value 0", "Panel value 1"}));
    // Covers the undated text and the grouping of thousands, which uses the narrow no-break space
    // U+202F, not an ordinary space.
    QCOMPARE(find(items, "metric-HbA1c")->subtitle, QString("5.1 mmol/L · Undated · 1\u202F234 results"));
    items = CommandPalette::items("ldl", w.sources());
    // A count of one takes the singular "result".
    QCOMPARE(find(items, "metric-LDL cholesterol")->subtitle, QString("5.1 mmol/L · 5 Mar 2024 · 1 result"));
  }

  void documentsAreCappedAndSearchAndAskClose() {
    World w = world();
    auto items = CommandPalette::items("blood", w.sources());
    int docs = 0;
    // The comparison adds 1 for a document row and 0 for any other. Twelve documents match, so a
    // count of ten proves the cap.
    for (const auto& item : items) docs += item.kind == "Document";
    QCOMPARE(docs, 10);
    QCOMPARE(items.back().id, QString("search"));
    w.key = true;
    // With a key present, "ask" follows "search" at the end of the list. Both titles show the
    // query without its outer blanks.
    items = CommandPalette::items("  blood pressure ", w.sources());
    QCOMPARE(ids(items).mid(ids(items).size() - 2), (QStringList{"search", "ask"}));
    QCOMPARE(find(items, "search")->title, QString("Search all records for \u201Cblood pressure\u201D"));
    QCOMPARE(find(items, "ask")->title, QString("Ask: blood pressure"));
  }

  // items() returns the long list and shown() cuts it. The 45 matching studies fill the limit by
  // themselves, so the search row, which closes the full list, falls beyond the cut.
  void listIsCutAtForty() {
    World w = world();
    for (int i = 0; i < 45; ++i) w.studies.push_back(study("x" + std::to_string(i), "Spine CT", false));
    const auto shown = CommandPalette::shown(CommandPalette::items("spine", w.sources()));
    QCOMPARE(shown.size(), CommandPalette::shownLimit);
    QVERIFY(!find(shown, "search"));
  }

  // "Open 3D View" is always listed. It opens the newest study with a 3-D view; without one, the
  // newest study, and the user is told why no 3-D view shows.
  void openThreeDView_data() {
    QTest::addColumn<QStringList>("studies");  // newest first; "+" marks one with a 3-D view
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("alert");
    QTest::newRow("a study with a 3-D view") << QStringList{"s1", "s2+"} << "s2"
                                             << "";
    QTest::newRow("none with one") << QStringList{"s1", "s2"} << "s1"
                                   << "None of your imaging studies has a 3D view";
    QTest::newRow("no studies") << QStringList{} << ""
                                << "There are no imaging studies yet";
  }
  void openThreeDView() {
    QFETCH(QStringList, studies);
    QFETCH(QString, opened);
    QFETCH(QString, alert);
    AppFixture fixture(4);
    auto model = fixture.model();
    QVERIFY(AppFixture::settle(*model));
    std::vector<ImagingStudy> list;
    // The loop takes each id by value because remove() below changes the string in place.
    for (QString id : studies) {
      // The marker must be read before it is removed: "s2+" gives viewer true and then the id
      // "s2".
      const bool viewer = id.endsWith('+');
      list.push_back(study(id.remove('+').toStdString(), "Knee MRI", viewer));
    }
    model->setStudies(list);
    World w;
    w.studies = list;
    const auto rows = CommandPalette::items("3d", w.sources());
    const auto* row = find(rows, "action-Open 3D View");
    QVERIFY(row);
    model->setShowPalette(true);
    // The row is found from the World's lists, but choosing it works on the model, which is why
    // both were given the same studies. The vector holds just this row, hence index 0.
    QVERIFY(CommandPalette::run(*model, {*row}, 0, "3d"));
    QCOMPARE(model->selection(), std::optional(SidebarItem::imaging));
    QCOMPARE(model->imagingStudyID().value_or(QString()), opened);
    QCOMPARE(model->imagingMode(), std::optional<QString>("3d"));
    // Only the start of the message is compared, so its ending may change freely. With an empty
    // expectation this compares two empty strings and passes whatever the message is; the next
    // check is the one that proves there was no alert.
    QCOMPARE(model->alertMessage().value_or(QString()).left(alert.size()), alert);
    QCOMPARE(model->alertMessage().has_value(), !alert.isEmpty());
  }

  // A new conversation from the palette leaves the old one behind: Ask shows an empty one.
  void newConversation() {
    AppFixture fixture(4);
    auto model = fixture.model();
    QVERIFY(AppFixture::settle(*model));
    model->setSelection(SidebarItem::ask);
    model->conversations().send(QStringLiteral("What changed?"));  // answered at once: there is no API key
    // The test needs a finished exchange: messages must exist and the conversation must no longer
    // be busy before its id is noted. Otherwise there would be nothing for the new conversation to
    // leave behind.
    QTRY_VERIFY(!model->conversations().messages().empty() && !model->conversations().busy());
    const UUID old = model->conversations().chat().id;
    // Moves away from Ask first, so that the later check on the selection proves the action
    // brought it back.
    model->setSelection(SidebarItem::documents);
    model->setShowPalette(true);
    const auto rows = CommandPalette::items("new conv", CommandPalette::sourcesOf(*model));
    QCOMPARE(rows.front().id, QString("action-New Conversation"));
    QVERIFY(CommandPalette::run(*model, rows, 0, "new conv"));
    QCOMPARE(model->selection(), std::optional(SidebarItem::ask));
    QVERIFY(model->conversations().messages().empty());
    QVERIFY(model->conversations().chat().id != old);
  }

  // The new index is held between 0 and the last row. With index 9, step -1 and 3 rows, the sum is
  // 8, which is brought back to 2, the last row. An empty list has no last row and gives 0.
  void highlightStaysInTheList_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("moved");
    QTest::newRow("up at the top") << 0 << -1 << 5 << 0;
    QTest::newRow("down at the bottom") << 4 << 1 << 5 << 4;
    QTest::newRow("down") << 1 << 1 << 5 << 2;
    QTest::newRow("empty list") << 0 << 1 << 0 << 0;
    QTest::newRow("past a shrunk list, up") << 9 << -1 << 3 << 2;
  }
  void highlightStaysInTheList() {
    QFETCH(int, index);
    QFETCH(int, step);
    QFETCH(int, count);
    QFETCH(int, moved);
    QCOMPARE(CommandPalette::moved(index, step, static_cast<std::size_t>(count)), moved);
  }

  void choosingRows() {
    AppFixture fixture(4);
    auto model = fixture.model();
    QVERIFY(AppFixture::settle(*model));
    model->setShowPalette(true);
    // Rows are written by hand with most fields empty. The search row has no title, so the text
    // searched for must come from the query passed to run().
    const std::vector<CommandPalette::Item> rows = {{"metric-Glucose", "Glucose", "", "", "Measurement"},
                                                    {"search", "", "", "", "Search"}};
    // Set beforehand so that the test can see it cleared: choosing a measurement drops any
    // comparison with another.
    model->setCompareMetric(QString("HbA1c"));
    QVERIFY(CommandPalette::run(*model, rows, 0, "glu"));
    QVERIFY(!model->showPalette());
    QCOMPARE(model->selectedMetric(), std::optional<QString>("Glucose"));
    QCOMPARE(model->compareMetric(), std::nullopt);
    QCOMPARE(model->selection(), std::optional(SidebarItem::labs));
    QVERIFY(CommandPalette::run(*model, rows, 1, "  blood pressure "));
    QCOMPARE(model->searchRequest(), std::optional<QString>("blood pressure"));
    QCOMPARE(model->selection(), std::optional(SidebarItem::search));
    model->setShowPalette(true);
    // Index 2 is one past the two rows. run() reports false and leaves the palette open instead of
    // closing it with nothing chosen.
    QVERIFY(!CommandPalette::run(*model, rows, 2, ""));
    QVERIFY(model->showPalette());

    // A sheet waits while the library is being changed.
    model->setIsScanning(true);
    // The row is performed directly, without a list or index. While scanning, the request ends in
    // an alert and the sheet stays closed; the same call succeeds once the flag is cleared.
    CommandPalette::perform(*model, {"quality", "", "", "", "Tool"}, "");
    QVERIFY(!model->showDataQuality());
    QVERIFY(model->alertMessage().has_value());
    model->setIsScanning(false);
    CommandPalette::perform(*model, {"quality", "", "", "", "Tool"}, "");
    QVERIFY(model->showDataQuality());
  }

  // Asked for at launch, before the window has its size: the panel still sits over the whole
  // window at its full height once the window is shown.
  void openAtLaunch() {
    AppFixture fixture(4);
    auto model = fixture.model();
    QVERIFY(AppFixture::settle(*model));
    model->setShowPalette(true);
    MainWindow window(*model);
    window.resize(1440, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* palette = window.findChild<CommandPaletteView*>("commandPalette");
    QVERIFY(palette);
    auto* backdrop = palette->parentWidget();
    // Retried because layout and resize events arrive through the event loop, after the window is
    // already exposed.
    QTRY_COMPARE(backdrop->size(), backdrop->parentWidget()->size());
    QTRY_VERIFY(palette->height() > 300);
    // New lists of the model rebuild the rows; the panel keeps its full height.
    model->setMeasurements(MeasurementSummary{{analyte("Ferritin", 2)}, {}});
    QTRY_VERIFY(palette->height() > 300);
  }

  // The row widgets are kept and refilled as the query changes: after any keys, those on view are
  // exactly the rows for the query, in order, and a click opens the row clicked. Lists that change
  // while the palette is hidden show when it opens again.
  void rowsFollowTheQuery() {
    AppFixture fixture(4);
    auto model = fixture.model();
    QVERIFY(AppFixture::settle(*model));
    // Declared after the fixture and the model, so it is destroyed before them.
    MainWindow window(*model);
    window.resize(1440, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    model->setShowPalette(true);
    CommandPaletteView* palette = nullptr;
    QTRY_VERIFY((palette = window.findChild<CommandPaletteView*>("commandPalette")));
    QTRY_VERIFY(palette->isVisible());
    auto* field = palette->field();
    // Hidden row widgets remain children of the palette, so only visible ones count. The names are
    // taken in the order findChildren returns them, which must therefore match the order of the
    // rows on screen.
    const auto onView = [&] {
      QStringList names;
      for (auto* row : palette->findChildren<QWidget*>("paletteRow")) {
        if (row->isVisible()) names << row->accessibleName();
      }
      return names;
    };
    // Computes the list afresh from the field's current text and the model, then joins title and
    // kind in the form of a row's accessible name, such as "Open 3D View, Action".
    const auto expected = [&] {
      QStringList names;
      for (const auto& item :
           CommandPalette::shown(CommandPalette::items(field->text(), CommandPalette::sourcesOf(*model))))
        names << item.title + ", " + item.kind;
      return names;
    };
    QCOMPARE(onView(), expected());
    // Types "scan" one letter at a time, comparing after each key. There is no waiting, so the
    // rows have to be refilled before the key event returns.
    for (const char* keys : {"s", "c", "a", "n"}) {
      QTest::keyClicks(field, keys);
      QCOMPARE(onView(), expected());
    }
    for (int i = 0; i < 4; ++i) {
      QTest::keyClick(field, Qt::Key_Backspace);
      QCOMPARE(onView(), expected());
    }
    // Four deletions undo the four letters, so the fifteen rows of the empty query must be back,
    // including widgets that a narrower query had hidden.
    QCOMPARE(onView().size(), 15);

    // Hidden, the palette does not follow the model's lists; it does as soon as it opens again.
    model->setShowPalette(false);
    model->setStudies({study("s1", "Knee MRI", true)});
    model->setShowPalette(true);
    QTRY_VERIFY(palette->isVisible());
    QCOMPARE(onView(), expected());
    QVERIFY(onView().contains("Open 3D View, Action"));

    QTest::keyClicks(field, "inbox");
    QWidget* inbox = nullptr;
    for (auto* row : palette->findChildren<QWidget*>("paletteRow")) {
      if (row->isVisible() && row->accessibleName() == "Inbox & Processing, Go to") inbox = row;
    }
    QVERIFY(inbox);
    QTest::mouseClick(inbox, Qt::LeftButton);
    QCOMPARE(model->selection(), std::optional(SidebarItem::processing));
    QVERIFY(!model->showPalette());
  }

  // The overlay on the main window: filter, move and open from the keyboard.
  void drivenByTheKeyboard() {
    AppFixture fixture(4);
    auto model = fixture.model();
    QVERIFY(AppFixture::settle(*model));
    MainWindow window(*model);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    model->setShowPalette(true);
    CommandPaletteView* palette = nullptr;
    // The extra parentheses make the assignment the tested value: the lookup is repeated until it
    // yields a non-null pointer, which the following lines then use.
    QTRY_VERIFY((palette = window.findChild<CommandPaletteView*>("commandPalette")));
    QTRY_VERIFY(palette->isVisible());
    QVERIFY(palette->height() > 300);  // the fifteen rows, not a sliver
    auto* field = palette->findChild<QLineEdit*>("paletteField");
    QTRY_VERIFY(field->hasFocus());
    QCOMPARE(palette->rows().size(), std::size_t(15));  // "Open 3D View" too, though no study has one

    QTest::keyClicks(field, "in");
    // The highlight is on the first row after typing, so the number of Down presses below equals
    // the row's index.
    QCOMPARE(palette->index(), 0);
    QStringList titles;
    for (const auto& row : palette->rows()) titles << row.title;
    const int inbox = titles.indexOf("Inbox & Processing");
    // Rules out both a missing row, for which indexOf gives -1, and the first row, for which no
    // Down press would be needed and the Up below would have nowhere to go.
    QVERIFY(inbox > 0);
    for (int i = 0; i < inbox; ++i) QTest::keyClick(field, Qt::Key_Down);
    QCOMPARE(palette->index(), inbox);
    // Up and then Down must end on the same row, so Return still opens "Inbox & Processing".
    QTest::keyClick(field, Qt::Key_Up);
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(model->selection(), std::optional(SidebarItem::processing));
    QVERIFY(!model->showPalette());
    QTRY_VERIFY(!palette->isVisible());

    // Opening again starts afresh; Escape closes.
    model->setShowPalette(true);
    // The view is kept and shown again, so the query "in" and the moved highlight from the first
    // use would still be there if opening did not reset them.
    QTRY_VERIFY(palette->isVisible());
    QCOMPARE(field->text(), QString());
    QCOMPARE(palette->index(), 0);
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!model->showPalette());
  }
};

// Supplies main() with an application object, which widgets need before they can be created. The
// .moc include that follows is required because the Q_OBJECT class is defined in a source file,
// not in a header.
QTEST_MAIN(CommandPaletteTest)
#include "command_palette_test.moc"
