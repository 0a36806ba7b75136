// Each screen that puts its load off while out of sight, shown again after a write made while it
// was hidden: its first paint shows the new figures or says it is updating, never the figures it
// held as if they were current; then the new figures.

#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QtTest>

#include "core/store/database.h"
#include "kit/load_when_shown.h"
#include "model/app_model.h"
#include "screens/activity/activity_view.h"
#include "screens/clinical/clinical_screen.h"
#include "screens/dashboard/dashboard_screen.h"
#include "screens/labs/labs_screen.h"
#include "screens/search/search_screen.h"
#include "screens/timeline/timeline_screen.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/days.h"
#include "tests/support/clinical_records.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::day;

namespace {

// The first two documents exist from the start; the third arrives with the hidden write, so
// anything tied to it is new.
const std::string d1 = "00000000000000d1", d2 = "00000000000000d2", d5 = "00000000000000d5";

void addPage(Database& db, const std::string& doc, int page, const char* text) {
  db.run("INSERT INTO search(doc_id, page, lang, text) VALUES (?,?,?,?)",
         {doc, std::int64_t(page), std::string("en"), std::string(text)});
}

void steps(Database& db, int offset, double value) {
  db.run(
      "INSERT INTO health_daily(date, type, value, unit) VALUES (?, 'HKQuantityTypeIdentifierStepCount', ?, "
      "'count')",
      {day(offset), value});
}

// The starting content is chosen so that each old figure is known: two HbA1c results for Labs, and
// two search pages that mention HbA1c.
void before(Database& db) {
  fixtures::ClinicalRows rows(db);
  rows.document({.id = d1, .title = "Annual check-up", .date = day(-100), .type = "visit_note"});
  rows.document({.id = d2, .title = "Recent labs", .date = day(-10), .type = "lab_report"});
  rows.event({.doc = d1, .date = day(-100), .title = "Annual check-up"});
  rows.observation({.doc = d1, .name = "HbA1c", .date = day(-100), .value = 7.0, .unit = "%"});
  rows.observation({.doc = d2, .name = "HbA1c", .date = day(-10), .value = 6.5, .unit = "%", .flag = "high"});
  rows.condition({.doc = d2, .name = "Type 2 diabetes", .status = "active", .date = day(-10), .page = 1});
  // Eleven days get 8000 steps, from twelve days ago to two days ago. Yesterday is left free for
  // the figure that the later write adds.
  for (int i = 2; i <= 12; ++i) steps(db, -i, 8000);
  addPage(db, d2, 0, "Recent labs. HbA1c raised.");
  addPage(db, d2, 1, "HbA1c 6.5 % high");
}

// What another program writes while the screen is out of sight.
void change(Database& db) {
  fixtures::ClinicalRows rows(db);
  // The rename takes the old title off the dashboard, which gives that screen a text that must
  // disappear as well as one that must appear.
  db.run("UPDATE documents SET title = 'Renamed labs' WHERE id = ?", {d2});
  rows.document({.id = d5, .title = "Diabetes letter", .date = day(-1), .type = "lab_report"});
  rows.event({.doc = d5, .date = day(-1), .title = "Eye exam"});
  // This is the third HbA1c result, so the Labs count goes from 2 to 3; the search page added
  // below does the same for the matching pages.
  rows.observation({.doc = d5, .name = "HbA1c", .date = day(-1), .value = 9.4, .unit = "%", .flag = "high"});
  rows.condition({.doc = d5, .name = "Type 2 diabetes", .status = "active", .date = day(-1), .page = 1});
  steps(db, -1, 12345);
  addPage(db, d5, 1, "HbA1c 9.4 % high");
}

// Every text the screen shows: labels, buttons and the rows of its lists, with spaces and digit
// group marks dropped so that "12 345" and "12,345" both read 12345.
QString shownText(QWidget& screen) {
  // isVisibleTo asks whether a widget would be seen if the screen were, so parts hidden inside the
  // screen are left out without depending on the window's own state.
  QStringList texts;
  for (auto* label : screen.findChildren<QLabel*>())
    if (label->isVisibleTo(&screen)) texts << label->text();
  for (auto* button : screen.findChildren<QAbstractButton*>())
    if (button->isVisibleTo(&screen)) texts << button->text();
  for (auto* view : screen.findChildren<QAbstractItemView*>()) {
    if (!view->isVisibleTo(&screen) || !view->model()) continue;
    // The function calls itself for nested rows, which a lambda held in an auto variable could not
    // do by name; std::function gives it one to capture.
    std::function<void(const QModelIndex&)> rows = [&](const QModelIndex& parent) {
      const QAbstractItemModel& m = *view->model();
      for (int r = 0; r < m.rowCount(parent); ++r) {
        for (int c = 0; c < m.columnCount(parent); ++c) {
          const QModelIndex index = m.index(r, c, parent);
          // The accessible text is taken as well as the display text, so a row that gives a figure
          // in just one of them still counts.
          texts << index.data(Qt::DisplayRole).toString() << index.data(Qt::AccessibleTextRole).toString();
        }
        // Child rows are looked up under the first column, where Qt's item models conventionally
        // hang them.
        rows(m.index(r, 0, parent));
      }
    };
    rows({});
  }
  // The bar between texts keeps two neighbours from running together into a match that no single
  // label shows.
  QString joined = texts.join(QLatin1Char('|'));
  joined.removeIf([](QChar c) { return c.isSpace() || c == QLatin1Char(','); });
  return joined;
}

// Expected texts need the same treatment as shownText gives the screen: "3 results all time"
// becomes "3resultsalltime". A change to the dropped characters has to be made in both places.
QString squeezed(QString text) {
  text.removeIf([](QChar c) { return c.isSpace() || c == QLatin1Char(','); });
  return text;
}

using Make = std::function<QWidget*(AppModel&)>;

}  // namespace

// The rows carry a function that builds their screen, so its type must be known to QVariant, as
// any column type must.
Q_DECLARE_METATYPE(Make)

class ShownAfterChangeTest : public QObject {
  Q_OBJECT

 private slots:
  void firstPaintAfterAHiddenWrite_data();
  void firstPaintAfterAHiddenWrite();
};

void ShownAfterChangeTest::firstPaintAfterAHiddenWrite_data() {
  QTest::addColumn<Make>("make");
  // A figure the write brings, and one it takes away (empty: none).
  QTest::addColumn<QString>("fresh");
  // With an empty old text the test skips its checks for outdated figures and looks just for the
  // new one.
  QTest::addColumn<QString>("old");
  QTest::newRow("dashboard") << Make([](AppModel& m) -> QWidget* { return new DashboardScreen(m); })
                             << "Renamed labs"
                             << "Recent labs";
  QTest::newRow("labs") << Make([](AppModel& m) -> QWidget* { return new LabsScreen(m); })
                        << "3 results all time"
                        << "2 results all time";
  QTest::newRow("timeline") << Make([](AppModel& m) -> QWidget* { return new TimelineScreen(m); })
                            << "Eye exam"
                            << "";
  QTest::newRow("search") << Make([](AppModel& m) -> QWidget* {
    auto* screen = new SearchScreen(m);
    // The query is typed before the screen is shown, so the search is already in place when the
    // content arrives. Pages 0 and 1 of the second document match at first, then page 1 of the new
    // one makes three.
    screen->findChild<QLineEdit*>(QStringLiteral("searchField"))->setText(QStringLiteral("hba1c"));
    return screen;
  }) << "3 matching pages"
                          << "2 matching pages";
  QTest::newRow("activity") << Make([](AppModel& m) -> QWidget* { return new ActivityView(m); }) << "12345"
                            << "";
  // Both writes use the same condition name, so the title of the new document is what tells the
  // fresh content from the old.
  QTest::newRow("conditions") << Make([](AppModel& m) -> QWidget* {
    auto* screen = new ClinicalScreen(m);
    screen->setTab(QStringLiteral("conditions"));
    return screen;
  }) << "Diabetes letter"
                              << "";
}

void ShownAfterChangeTest::firstPaintAfterAHiddenWrite() {
  QFETCH(Make, make);
  QFETCH(QString, fresh);
  QFETCH(QString, old);
  fresh = squeezed(fresh);
  old = squeezed(old);

  AppFixture world{0};
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));

  // The window is declared after the model and owns the pages added to it, so the screen is
  // destroyed before the model it was built on.
  QStackedWidget window;
  auto* other = new QWidget(&window);
  window.addWidget(other);
  QWidget* screen = make(*model);
  window.addWidget(screen);
  window.setCurrentWidget(screen);
  window.resize(1300, 900);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // The library's content arrives with the screen on view, as it does after opening.
  QVERIFY(AppFixture::writeAndReload(*model, before));
  QVERIFY(AppFixture::tasksEnded(*model));
  if (!old.isEmpty()) QTRY_VERIFY2(shownText(*screen).contains(old), qPrintable(shownText(*screen)));
  // The new text must be absent at this point, or finding it later would prove nothing about the
  // reload.
  QVERIFY2(!shownText(*screen).contains(fresh), qPrintable(shownText(*screen)));

  // Switching to the other page hides the screen, so the write and the tasks it starts run to
  // their end while it is out of sight.
  window.setCurrentWidget(other);
  QVERIFY(AppFixture::writeAndReload(*model, change));
  QVERIFY(AppFixture::tasksEnded(*model));

  // Nothing has been painted yet: what is there now is what the first paint draws.
  window.setCurrentWidget(screen);
  auto* veil = screen->findChild<QLabel*>(QStringLiteral("updatingState"));
  // The notice counts only if it covers the whole screen and is the topmost child at its centre; a
  // label merely present, or lying behind old figures, would not do.
  const bool updating = veil && veil->isVisible() && veil->geometry() == screen->rect() &&
                        screen->childAt(screen->rect().center()) == veil;
  const QString first = shownText(*screen);
  // From the switch back to this check the event loop does not run, so a reload finishing later
  // cannot hide outdated figures. Without the notice, the new text must be there and the old one
  // gone.
  QVERIFY2(updating || (first.contains(fresh) && (old.isEmpty() || !first.contains(old))), qPrintable(first));
  if (updating) QCOMPARE(veil->text(), LoadWhenShown::updatingText);

  // Whichever way the first paint went, the notice must go and the new figure appear. A screen
  // without a notice has a null pointer here and waits for the figure alone.
  QTRY_VERIFY_WITH_TIMEOUT(!(veil && veil->isVisible()) && shownText(*screen).contains(fresh), 30000);
  if (!old.isEmpty()) QVERIFY2(!shownText(*screen).contains(old), qPrintable(shownText(*screen)));
}

QTEST_MAIN(ShownAfterChangeTest)
#include "shown_after_change_test.moc"
