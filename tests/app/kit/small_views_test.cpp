// The shared small views: the flag badge's three flags (and nothing else), the card's action
// button only with both its title and its action, Escape in the search field, the elided label's
// lines at a width, empty-state texts that wrap to the page, and tooltips that show as written.

#include <QKeyEvent>
#include <QToolButton>
#include <QtTest>

#include "kit/elided_label.h"
#include "kit/empty_state.h"
#include "kit/small_views.h"
#include "kit/tool_tip.h"
#include "shell/search_field.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/widget_lookup.h"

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
  void elidedLabel_data();
  void elidedLabel();
  void lineKeepingEnd_data();
  void lineKeepingEnd();
  void plainToolTip_data();
  void plainToolTip();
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

void SmallViewsTest::elidedLabel_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("maxLines");
  QTest::addColumn<QString>("widthOf");  // the label is as wide as this text, and a pixel
  // The lines; a line ending in "…" is cut: it shows a start of the text before its ellipsis.
  QTest::addColumn<QStringList>("lines");
  const QString dose = QStringLiteral("2.5 mg \u00b7 once daily");
  QTest::newRow("fits") << dose << 1 << dose << QStringList{dose};
  QTest::newRow("cut on its one line")
      << dose << 1 << "2.5 mg \u00b7 once" << QStringList{"2.5 mg \u00b7 once daily…"};
  QTest::newRow("wraps at a word") << "alpha beta gamma" << 2 << "alpha beta"
                                   << QStringList{"alpha beta", "gamma"};
  QTest::newRow("two lines, then cut") << "alpha beta gamma delta epsilon" << 2 << "alpha beta"
                                       << QStringList{"alpha beta", "gamma delta epsilon…"};
  QTest::newRow("a long word breaks anywhere")
      << "MMMMMMMMMMMM" << 3 << "MMMM" << QStringList{"MMMM", "MMMM", "MMMM"};
  QTest::newRow("line breaks are blanks")
      << "first\nsecond" << 1 << "first second" << QStringList{"first second"};
  QTest::newRow("empty") << QString() << 2 << "anything" << QStringList{};
}

void SmallViewsTest::elidedLabel() {
  QFETCH(QString, text);
  QFETCH(int, maxLines);
  QFETCH(QString, widthOf);
  QFETCH(QStringList, lines);
  ElidedLabel label(text, maxLines);
  const QFontMetrics metrics(label.font());
  const int width = metrics.horizontalAdvance(widthOf) + 1;
  label.resize(width, label.heightForWidth(width));
  const QStringList shown = label.shownLines();
  QCOMPARE(shown.size(), lines.size());
  for (qsizetype i = 0; i < shown.size(); ++i) {
    QVERIFY2(metrics.horizontalAdvance(shown[i]) <= width, qPrintable(shown[i]));
    const QString& expected = lines[i];
    if (expected.endsWith(QChar(0x2026))) {
      // Where it is cut depends on the font.
      QVERIFY2(shown[i].endsWith(QChar(0x2026)), qPrintable(shown[i]));
      const QString kept = shown[i].chopped(1).trimmed();
      QVERIFY2(!kept.isEmpty() && expected.startsWith(kept), qPrintable(shown[i]));
    } else {
      QCOMPARE(shown[i], expected);
    }
  }
  QCOMPARE(label.heightForWidth(width),
           static_cast<int>(std::max<qsizetype>(1, lines.size())) * metrics.lineSpacing());
}

// One line whose end (a row's counts) stays whole while the text before it is cut.
void SmallViewsTest::lineKeepingEnd_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("end");
  QTest::addColumn<QString>("widthOf");  // the room is as wide as this text, and a pixel
  // What is shown: exact, or, ending in "…" somewhere before the end, a start of the text, the
  // ellipsis, then the end.
  QTest::addColumn<QString>("shown");
  const QString caption =
      QStringLiteral("Tablets \u00b7 since 3 Mar 2019 \u00b7 last 2 Feb 2024 \u00b7 1 504 mentions");
  const QString end = QStringLiteral(" \u00b7 1 504 mentions");
  QTest::newRow("fits") << caption << end << caption << caption;
  QTest::newRow("the dates are cut, the count kept")
      << caption << end << "Tablets \u00b7 since 3 Mar 2019 \u00b7 1 504 mentions"
      << "Tablets \u00b7 since 3 Mar 2019…" + end;
  QTest::newRow("no room for the count: cut as one") << caption << end << "Tablets \u00b7 1 504"
                                                     << "Tablets \u00b7 since…";
  QTest::newRow("no end") << caption << QString() << "Tablets \u00b7 since"
                          << "Tablets \u00b7 since…";
}

void SmallViewsTest::lineKeepingEnd() {
  QFETCH(QString, text);
  QFETCH(QString, end);
  QFETCH(QString, widthOf);
  QFETCH(QString, shown);
  const QFont font = QApplication::font();
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(widthOf) + 1;
  const QString line = ElidedLabel::lineKeepingEnd(text, end, font, width);
  QVERIFY2(metrics.horizontalAdvance(line) <= width, qPrintable(line));
  const qsizetype cut = shown.indexOf(QChar(0x2026));
  if (cut < 0) {
    QCOMPARE(line, shown);
    return;
  }
  // Where it is cut depends on the font; what follows the ellipsis does not.
  const qsizetype at = line.indexOf(QChar(0x2026));
  QVERIFY2(at > 0, qPrintable(line));
  QCOMPARE(line.mid(at), shown.mid(cut));
  QVERIFY2(text.startsWith(line.left(at).trimmed()), qPrintable(line));
}

void SmallViewsTest::plainToolTip_data() {
  QTest::addColumn<QString>("text");
  QTest::newRow("ampersand") << "Labs & Vitals";
  QTest::newRow("quotes") << "What do my \"HDL & LDL\" numbers mean?";
  QTest::newRow("query") << "https://example.com/a?x=1&y=2";
  QTest::newRow("entity as written") << "&amp; stays &amp;";
  QTest::newRow("markup as written") << "<b>not bold</b> <br> 2 < 3";
  QTest::newRow("line breaks and spaces") << "first line\n  second  line";
  QTest::newRow("empty: no tooltip") << "";
}

void SmallViewsTest::plainToolTip() {
  QFETCH(QString, text);
  QCOMPARE(orvane::app::testing::shownToolTip(orvane::app::plainToolTip(text)), text);
}

QTEST_MAIN(SmallViewsTest)
#include "small_views_test.moc"
