// The shared small views: the flag badge's three flags (and nothing else), the card's action
// button only with both its title and its action, Escape in the search field, and empty-state
// texts that wrap to the page.

#include <QKeyEvent>
#include <QToolButton>
#include <QtTest>

#include "kit/empty_state.h"
#include "kit/small_views.h"
#include "shell/search_field.h"
#include "tests/app/support/app_fixture.h"

using namespace orvane::app;
using orvane::app::testing::AppFixture;

class SmallViewsTest : public QObject {
  Q_OBJECT

 private slots:
  void flagBadge_data();
  void flagBadge();
  void cardAction_data();
  void cardAction();
  void escapeInTheSearchField();
  void emptyStateTextsWrap_data();
  void emptyStateTextsWrap();
};

void SmallViewsTest::flagBadge_data() {
  QTest::addColumn<std::optional<QString>>("flag");
  QTest::addColumn<bool>("shown");
  QTest::newRow("high") << std::optional<QString>("high") << true;
  QTest::newRow("low") << std::optional<QString>("low") << true;
  QTest::newRow("abnormal") << std::optional<QString>("abnormal") << true;
  QTest::newRow("other case") << std::optional<QString>("High") << false;
  QTest::newRow("normal") << std::optional<QString>("normal") << false;
  QTest::newRow("none") << std::optional<QString>() << false;
}

void SmallViewsTest::flagBadge() {
  QFETCH(std::optional<QString>, flag);
  QFETCH(bool, shown);
  QWidget host;
  FlagBadge full(flag, false, &host);
  FlagBadge compact(flag, true, &host);
  host.show();
  QCOMPARE(full.isVisible(), shown);
  if (!shown) {
    QCOMPARE(full.sizeHint(), QSize(0, 0));
    return;
  }
  QCOMPARE(full.toolTip(), "Flagged " + *flag + " in the document");
  QCOMPARE(compact.accessibleName(), "Flagged " + *flag);
  // The compact form is the arrow alone.
  QVERIFY(compact.sizeHint().width() < full.sizeHint().width());
  QCOMPARE(compact.sizeHint().width(), 9 + 2 * 4);
}

void SmallViewsTest::cardAction_data() {
  QTest::addColumn<bool>("withTitle");
  QTest::addColumn<bool>("withAction");
  QTest::newRow("both") << true << true;
  QTest::newRow("title only") << true << false;
  QTest::newRow("action only") << false << true;
}

void SmallViewsTest::cardAction() {
  QFETCH(bool, withTitle);
  QFETCH(bool, withAction);
  int runs = 0;
  std::function<void()> action;
  if (withAction) action = [&runs] { ++runs; };
  Card card("Recent documents", QString("doc.text"),
            withTitle ? std::optional<QString>("All documents") : std::nullopt, action);
  auto* button = card.findChild<QToolButton*>("cardAction");
  QCOMPARE(button != nullptr, withTitle && withAction);
  if (button) {
    button->click();
    QCOMPARE(runs, 1);
  }
}

void SmallViewsTest::escapeInTheSearchField() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  SearchField field(*model, "Filter");
  field.setText("blood");
  QKeyEvent first(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&field, &first);
  QVERIFY(first.isAccepted());
  QCOMPARE(field.text(), "");
  // Empty: the key travels on (to close a sheet, say).
  QKeyEvent second(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&field, &second);
  QVERIFY(!second.isAccepted());
}

void SmallViewsTest::emptyStateTextsWrap_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<QString>("description");
  const QString sentence = QStringLiteral(
      "Another copy of Orvane is already using this records folder. Quit it and open this one again, or "
      "choose another folder in Settings.");
  QTest::newRow("wide page") << 1000 << sentence;
  QTest::newRow("list pane") << 340 << sentence;
  QTest::newRow("narrow") << 200 << sentence;
  QTest::newRow("a long path")
      << 360
      << QStringLiteral(
             "/home/someone/Documents/Medical/Records/Orvane/library/index/database.sqlite "
             "cannot be opened.");
}

void SmallViewsTest::emptyStateTextsWrap() {
  QFETCH(int, width);
  QFETCH(QString, description);
  // Inside a page of that width, as a list or a pane holds it (a window has a least width of its
  // own).
  QWidget page;
  page.resize(std::max(width, 400), 600);
  auto& state = *new EmptyState(QStringLiteral("exclamationmark.triangle"),
                                QStringLiteral("Could not open the library"), description, &page);
  state.setGeometry(0, 0, width, 600);
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  QCOMPARE(state.description(), description);
  for (const char* name : {"emptyStateTitle", "emptyStateDescription"}) {
    auto* label = state.findChild<QLabel*>(name);
    QVERIFY(label);
    // Inside the page, and tall enough for every wrapped line.
    QVERIFY2(label->geometry().left() >= 0 && label->geometry().right() < width, name);
    QVERIFY2(label->height() >= label->heightForWidth(label->width()), name);
  }
  auto* shown = state.findChild<QLabel*>("emptyStateDescription");
  QVERIFY(shown->width() <= 480);
  const int lines = shown->height() / shown->fontMetrics().lineSpacing();
  QVERIFY2(lines >= (width < 900 ? 2 : 1), qPrintable(QString::number(lines)));
  // Wrapped, never cut: each line of the layout fits the label.
  QVERIFY(shown->fontMetrics()
              .boundingRect(QRect(0, 0, shown->width(), 10000), Qt::TextWordWrap, shown->text())
              .height() <= shown->height());
}

QTEST_MAIN(SmallViewsTest)
#include "small_views_test.moc"
