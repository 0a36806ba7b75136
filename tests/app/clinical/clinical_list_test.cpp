// The Conditions & Meds list over its model: rows and section headers under the filter and scope
// (checked by the model tester through every change), headers that take no selection, the
// keyboard, heights from text metrics, and a reload that changes nothing leaving the rows alone.

#include "screens/clinical/clinical_list.h"

#include <cmath>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

using namespace orvane::app;
using orvane::app::ClinicalView::Item;

namespace {

// The name doubles as the id, so tests can look entries up and compare them by name. Without
// explicit wordings the name is the only one. The fixed last date is what the accessible text
// later shows as "15 Jan 2024".
Item entry(const QString& name, const QString& group, bool active, const QString& status = QString(),
           const QStringList& names = {}) {
  Item item;
  item.id = name;
  item.name = name;
  item.group = group;
  item.active = active;
  item.status = status;
  item.names = names.isEmpty() ? QStringList{name} : names;
  item.last = QStringLiteral("2024-01-15");
  return item;
}

// These strings are the entries' group values and also the start of the header text: the model
// appends " · " and the number of entries shown, as in "Food supplements · 2".
const QString current = QStringLiteral("Current at the latest mention · past 2 years");
const QString earlier = QStringLiteral("Earlier, finished or stopped");
const QString supplements = QStringLiteral("Food supplements");

// Medications as the core delivers them: the current ones in their section, the others after.
std::vector<Item> medications() {
  // Earlier entries and supplements alternate here on purpose: the model has to gather each group
  // under one header, in the order in which the groups first appear, and keep the entries' order
  // within it. The result is nine rows: headers at 0, 3 and 6, entries at 1, 2, 4, 5, 7 and 8. The
  // tests below rely on these row numbers.
  return {entry("Metformin", current, true, "current", {"Metformin", "Glucophage"}),
          entry("Ramipril", current, true, "current"),
          entry("Ibuprofen", earlier, false, "stopped"),
          entry("Vitamin D", supplements, false),
          entry("Amoxicillin", earlier, false, "stopped"),
          entry("Omega 3", supplements, false)};
}

// Flattens the model into one string per row. Entries get two leading spaces and headers none, so
// a single list comparison checks texts, order and row kind together.
QStringList rowTexts(const QAbstractItemModel& model) {
  QStringList out;
  for (int r = 0; r < model.rowCount(); ++r) {
    const QModelIndex at = model.index(r, 0);
    out << (at.data(ClinicalListModel::headerRole).toBool() ? at.data().toString()
                                                            : QStringLiteral("  ") + at.data().toString());
  }
  return out;
}

// The model is declared first, so it is destroyed last: the view and the tester both point to it
// and go before it.
struct Listed {
  ClinicalListModel model;
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
  ClinicalListView view;

  Listed() {
    model.setItems(medications(), QStringLiteral("medications"));
    model.setFont(view.font());
    view.setModel(&model);
    view.setItemDelegate(new ClinicalDelegate(model, &view));
    view.resize(360, 600);
    view.show();
    // The mouse tests click at positions taken from visualRect, so the window has to be on screen
    // before they start.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
  }

  // With no current index the data is an invalid variant and this returns an empty string, so a
  // comparison with a name fails cleanly.
  QString currentID() const { return view.currentIndex().data(ClinicalListModel::idRole).toString(); }
};

}  // namespace

// Qt Test runs each private slot as a test, with a slot ending in _data supplying its rows. Each
// test builds its own model, so none depends on what another left behind.
class ClinicalListTest : public QObject {
  Q_OBJECT

 private slots:
  void rowsUnderFilterAndScope_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("everything") << ""
                                << "all" << QStringList{current + " · 2",     "  Metformin", "  Ramipril",
                                                        earlier + " · 2",     "  Ibuprofen", "  Amoxicillin",
                                                        supplements + " · 2", "  Vitamin D", "  Omega 3"};
    // A section counts only what the filter leaves; a wording that is not the name still finds.
    QTest::newRow("one letter") << "o"
                                << "all"
                                << QStringList{current + " · 1", "  Metformin",   earlier + " · 2",
                                               "  Ibuprofen",    "  Amoxicillin", supplements + " · 1",
                                               "  Omega 3"};
    // "Glucophage" is one of Metformin's wordings, found here despite the different letter case.
    // The row still shows the entry's name.
    QTest::newRow("by wording") << "GLUCO"
                                << "all" << QStringList{current + " · 1", "  Metformin"};
    QTest::newRow("current only") << ""
                                  << "active" << QStringList{current + " · 2", "  Metformin", "  Ramipril"};
    // Both conditions must hold: the text leaves Ramipril alone, and it is active. The header's
    // count drops to 1 with it.
    QTest::newRow("filter and scope") << "ram"
                                      << "active" << QStringList{current + " · 1", "  Ramipril"};
    // A section without a match loses its header too, so the model has no rows at all.
    QTest::newRow("nothing") << "zzz"
                             << "all" << QStringList{};
  }
  void rowsUnderFilterAndScope() {
    QFETCH(QString, filter);
    QFETCH(QString, scope);
    QFETCH(QStringList, rows);
    ClinicalListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setItems(medications(), QStringLiteral("medications"));
    model.setFilter(filter, scope);
    QCOMPARE(rowTexts(model), rows);
    // The pattern picks the indented rows, so this checks that visibleCount counts entries and
    // leaves headers out. The cast gives both sides one type, as QCOMPARE needs.
    QCOMPARE(static_cast<qsizetype>(model.visibleCount()), rows.filter(QRegularExpression("^  ")).size());
    // Back to everything: the rows come back in their first order.
    model.setFilter(QString(), QStringLiteral("all"));
    // Three headers and six entries.
    QCOMPARE(model.rowCount(), 9);
  }

  void headersTakeNoSelection() {
    Listed l;
    QCOMPARE(l.model.flags(l.model.index(0, 0)), Qt::NoItemFlags);
    QVERIFY(l.model.flags(l.model.index(1, 0)) & Qt::ItemIsSelectable);
    // A click on a header selects nothing; a click on an entry selects it.
    QTest::mouseClick(l.view.viewport(), Qt::LeftButton, {}, l.view.visualRect(l.model.index(3, 0)).center());
    QVERIFY(l.view.selectionModel()->selectedIndexes().isEmpty());
    QTest::mouseClick(l.view.viewport(), Qt::LeftButton, {}, l.view.visualRect(l.model.index(4, 0)).center());
    QCOMPARE(l.currentID(), QString("Ibuprofen"));
    QCOMPARE(l.view.selectionModel()->selectedIndexes().size(), 1);
  }

  void keyboardSkipsHeaders() {
    Listed l;
    l.view.setFocus();
    l.view.setCurrentIndex(l.model.index(1, 0));
    // Current index and selection are separate states in Qt, so each key press checks that the new
    // current entry is selected as well.
    const auto press = [&](Qt::Key key, const QString& expected) {
      QTest::keyClick(&l.view, key);
      QCOMPARE(l.currentID(), expected);
      QVERIFY(l.view.selectionModel()->isSelected(l.view.currentIndex()));
    };
    press(Qt::Key_Down, "Ramipril");
    press(Qt::Key_Down, "Ibuprofen");  // over the header of the next section
    press(Qt::Key_Down, "Amoxicillin");
    press(Qt::Key_Down, "Vitamin D");
    press(Qt::Key_Up, "Amoxicillin");
    press(Qt::Key_Up, "Ibuprofen");
    press(Qt::Key_Up, "Ramipril");
    press(Qt::Key_Up, "Metformin");
    press(Qt::Key_Up, "Metformin");  // the first header is no stop
    // End goes to the last row, 8, while Home has to stop at row 1, because row 0 is a header.
    press(Qt::Key_End, "Omega 3");
    press(Qt::Key_Home, "Metformin");
  }

  void sameEntriesChangeNothing() {
    Listed l;
    l.view.setCurrentIndex(l.model.index(2, 0));
    // The spies start after the first load, so they count only what the calls below cause.
    QSignalSpy reset(&l.model, &QAbstractItemModel::modelReset);
    QSignalSpy layout(&l.model, &QAbstractItemModel::layoutChanged);
    l.model.setItems(medications(), QStringLiteral("medications"));
    l.model.setFilter(QString(), QStringLiteral("all"));
    QCOMPARE(reset.count(), 0);
    QCOMPARE(layout.count(), 0);
    QCOMPARE(l.currentID(), QString("Ramipril"));
    // Another tab with the same entries is new rows: the procedures tab ignores the scope.
    l.model.setFilter(QString(), QStringLiteral("active"));
    QCOMPARE(l.model.visibleCount(), std::size_t(2));
    l.model.setItems(medications(), QStringLiteral("procedures"));
    // One reset comes from narrowing the scope to active and one from switching to procedures; the
    // identical calls before them added none.
    QCOMPARE(reset.count(), 2);
    QCOMPARE(l.model.visibleCount(), std::size_t(6));
  }

  void accessibilityAndIds() {
    Listed l;
    const QModelIndex ramipril = l.model.index(2, 0);
    QCOMPARE(ramipril.data(ClinicalListModel::idRole).toString(), QString("Ramipril"));
    QCOMPARE(ramipril.data(Qt::AccessibleTextRole).toString(),
             QString("Ramipril, current, last mentioned 15 Jan 2024"));
    QCOMPARE(l.model.index(0, 0).data(Qt::AccessibleTextRole).toString(), current + " · 2");
    // rowOf gives the row in the list with headers counted, so the sixth entry is at row 8. An
    // unknown id gives -1.
    QCOMPARE(l.model.rowOf("Omega 3"), 8);
    QCOMPARE(l.model.rowOf("missing"), -1);
  }

  void heightsFollowTheWidth() {
    // The rows are header 0, Bisoprolol 1, the long name 2, header 3 and Ibuprofen 4.
    ClinicalListModel model;
    const QString longName =
        QStringLiteral("Insulin glargine prefilled pen injector with dose counter and needle guard");
    model.setItems({entry("Bisoprolol", current, true, "current"), entry(longName, current, true, "current"),
                    entry("Ibuprofen", earlier, false, "stopped")},
                   QStringLiteral("medications"));
    model.setFont(QFont());
    const int line = QFontMetrics(model.metrics().name).lineSpacing();
    // At a narrow width the long name takes two lines and its whole section grows by a line;
    // wide enough, one line serves everywhere.
    QCOMPARE(model.rowHeight(1, 300), model.rowHeight(2, 300));
    QCOMPARE(model.rowHeight(1, 300) - model.rowHeight(4, 300), line);
    QCOMPARE(model.rowHeight(1, 3000), model.rowHeight(4, 3000));
    QCOMPARE(model.rowHeight(0, 300), ClinicalRowMetrics::headerHeight);
    // A status chip takes room from the name.
    const int plain = QFontMetrics(model.metrics().name).horizontalAdvance("Ibuprofen") +
                      2 * ClinicalRowMetrics::marginX + 1;
    // nameLines and chipWidth take the entry's position without headers, unlike rowHeight: 2 is
    // Ibuprofen, whose row is 4.
    QCOMPARE(model.nameLines(2, plain), 2);
    QCOMPARE(model.nameLines(2, plain + model.chipWidth(2) + ClinicalRowMetrics::spacing), 1);
  }

  void nameLinesAsMeasured_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("status");
    QTest::newRow("short") << "Ibuprofen"
                           << "current";
    QTest::newRow("short with a chip") << "Ibuprofen"
                                       << "stopped";
    QTest::newRow("widest letters") << "WWWWWWWWWWWWWWWWWWWWWWWW"
                                    << "";
    QTest::newRow("long") << "Insulin glargine prefilled pen injector with dose counter"
                          << "";
    QTest::newRow("letters beyond ASCII") << "Žihľava dvojdomá, čaj z listov a koreňa"
                                          << "";
    QTest::newRow("wide script") << "\u30a2\u30e2\u30ad\u30b7\u30b7\u30ea\u30f3\u6c34\u548c\u7269"
                                 << "stopped";
    // The break counts as a space when the name is measured, so it does not force a second line by
    // itself.
    QTest::newRow("line break") << "Vitamin D3\n1000 IU drops"
                                << "";
  }

  void nameLinesAsMeasured() {
    // Whether a name wraps is as its measured width says, at widths around where it starts to
    // wrap and far wider, however the list spares itself the measuring.
    QFETCH(QString, name);
    QFETCH(QString, status);
    ClinicalListModel model;
    model.setItems({entry(name, earlier, false, status)}, QStringLiteral("medications"));
    model.setFont(QFont());
    // The fractional width matters here: a rounded one could put the wrapping point a pixel off.
    const double advance =
        QFontMetricsF(model.metrics().name).horizontalAdvance(QString(name).replace('\n', ' '));
    const int chip = model.chipWidth(0);
    const int used = 2 * ClinicalRowMetrics::marginX + (chip > 0 ? chip + ClinicalRowMetrics::spacing : 0);
    // The smallest whole width at which the name stays on one line. With an advance of 80.3 and 20
    // used, fits is 101: 81 is left for the name, while a width of 100 leaves 80 and wraps.
    const int fits = static_cast<int>(std::ceil(advance)) + used;
    for (const int width : {fits - 40, fits - 1, fits, fits + 1, fits + 40, 3 * fits, 4000}) {
      // A new model for each width, so no answer can rest on something remembered from the width
      // before.
      ClinicalListModel fresh;
      fresh.setItems({entry(name, earlier, false, status)}, QStringLiteral("medications"));
      fresh.setFont(QFont());
      QCOMPARE(fresh.nameLines(0, width), advance <= width - used ? 1 : 2);
    }
  }
};

// Creates a QApplication, which the widgets and font metrics above need, and runs the slots.
QTEST_MAIN(ClinicalListTest)
#include "clinical_list_test.moc"
