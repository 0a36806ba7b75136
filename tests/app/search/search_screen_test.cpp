// The Search screen over a small library: typing waits for a pause and searches once, a search
// that is no longer current never lands, hits are grouped by document with private-use markers
// drawn as highlights, the language filter runs no query, recent searches stay in a private file,
// requests from other screens are taken once, a snippet cut to three lines ends in "…", only the
// last of several quick texts is listed, and rows drawn again at widths they have seen draw as new
// rows do.

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

#include "core/library/library.h"
#include "core/store/database.h"
#include "kit/form_widgets.h"
#include "model/app_model.h"
#include "screens/search/search_list.h"
#include "screens/search/search_screen.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/settle.h"
#include "tests/support/clinical_records.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::waitPastTimers;

namespace {

struct Opened {
  AppFixture world{0};
  std::unique_ptr<AppModel> model;
  std::unique_ptr<SearchScreen> screen;

  Opened() {
    model = world.model();
    AppFixture::settle(*model);
    AppFixture::writeAndReload(*model, [](Database& db) {
      fixtures::ClinicalRows rows(db);
      rows.document({.id = "0000000000000001", .title = "Cholesterol panel", .date = "2024-03-05"});
      rows.document(
          {.id = "0000000000000002", .title = "Knee MRI", .date = "2023-01-10", .aboutOther = "brother"});
      const auto add = [&](const char* doc, int page, const char* lang, const char* text) {
        db.run("INSERT INTO search(doc_id, page, lang, text) VALUES (?,?,?,?)",
               {std::string(doc), std::int64_t(page), std::string(lang), std::string(text)});
      };
      add("0000000000000001", 0, "meta", "Cholesterol panel. Lipids above range.");
      add("0000000000000001", 1, "sk", "Cholesterol celkový 6,8 mmol/l «vysoký»");
      add("0000000000000001", 1, "en", "Total cholesterol 6.8 mmol/l");
      add("0000000000000002", 2, "en", "Knee pain; cholesterol not measured");
    });
    screen = std::make_unique<SearchScreen>(*model);
    screen->resize(1000, 700);
    screen->show();
  }

  QLineEdit* field() const { return screen->findChild<QLineEdit*>("searchField"); }
  QString page() const { return screen->findChild<QStackedWidget*>()->currentWidget()->objectName(); }
  void type(const QString& text) { QTest::keyClicks(field(), text); }
  QListView* list() const { return screen->findChild<QListView*>("searchList"); }
  const SearchListModel& items() const { return *static_cast<const SearchListModel*>(list()->model()); }
  // The rows of the list: a header as its title, a hit as "  " and its accessibility text.
  QStringList rows() const {
    QStringList out;
    for (int row = 0; row < items().rowCount(); ++row) {
      const QModelIndex index = items().index(row);
      out << (index.data(SearchListModel::isHeaderRole).toBool() ? QString() : QStringLiteral("  ")) +
                 index.data(Qt::AccessibleTextRole).toString();
    }
    return out;
  }
};

// The number of lines a snippet takes when laid out as drawn.
int linesOf(const SearchSnippet::Text& text, const QFont& font, int width) {
  QTextLayout layout;
  SearchSnippet::prepare(layout, text, font);
  layout.beginLayout();
  int n = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    ++n;
  }
  layout.endLayout();
  return n;
}

// A hit of document `doc` with a snippet, for rows built without a database.
Search::Hit snippetHit(const char* doc, int page, const char* lang, const QString& snip) {
  Search::Hit hit;
  hit.docID = QString(doc);
  hit.page = page;
  hit.lang = QString(lang);
  hit.title = QStringLiteral("Report ") + doc;
  hit.docDate = QStringLiteral("2024-03-05");
  hit.snip = snip;
  return hit;
}

// The row as the delegate draws it at `width`: its height and its picture.
QImage drawn(SearchDelegate& delegate, const QListView& view, const SearchListModel& model, int row,
             int width) {
  QStyleOptionViewItem option;
  option.initFrom(&view);
  option.font = view.font();
  option.rect = QRect(0, 0, width, 0);
  const QSize size = delegate.sizeHint(option, model.index(row));
  option.rect = QRect(QPoint(0, 0), size);
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  delegate.paint(&painter, option, model.index(row));
  return image;
}

}  // namespace

class SearchScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void typingSearchesOnceAfterAPause() {
    Opened o;
    QSignalSpy applied(o.screen.get(), &SearchScreen::resultsApplied);
    o.type("c");
    // Past the pause after typing, and any search it would have started has ended.
    QVERIFY(waitPastTimers(std::chrono::milliseconds(SearchScreen::debounceMs * 2)));
    QVERIFY(AppFixture::tasksEnded(*o.model));
    QCOMPARE(o.screen->searchesStarted(), 0);  // one character waits for more
    QCOMPARE(o.page(), QString("searchIntro"));
    o.type("hol");
    QTRY_COMPARE(applied.count(), 1);
    QCOMPARE(o.screen->searchesStarted(), 1);
    QCOMPARE(o.page(), QString("searchResults"));
    QCOMPARE(o.screen->findChild<QLabel*>("searchCount")->text(), QString("4 matching pages in 2 documents"));
    // Emptying the field empties the list at once.
    o.field()->clear();
    QVERIFY(o.screen->results().empty());
    QCOMPARE(o.page(), QString("searchIntro"));
  }

  void supersededSearchNeverLands() {
    Opened o;
    // The reader sorts in memory (2: MEMORY), so a common word never needs temporary files.
    QCOMPARE(o.model->reader()->scalar("PRAGMA temp_store"), std::int64_t(2));
    QSignalSpy applied(o.screen.get(), &SearchScreen::resultsApplied);
    o.field()->setText("knee");
    o.screen->run();  // starts at once
    // A change of text stops it at once, not when the pause after the change is over.
    o.field()->setText("kne");
    QVERIFY(!o.model->tasks().isRunning("search.query"));
    o.field()->setText("lipids");
    o.screen->run();  // the first one's statement is stopped and its rows dropped
    QTRY_COMPARE(applied.count(), 1);
    QVERIFY(AppFixture::tasksEnded(*o.model));  // proves that the stopped search's rows never land
    QCOMPARE(applied.count(), 1);
    QCOMPARE(o.screen->results().size(), std::size_t(1));
    QCOMPARE(*o.screen->results().front().lang, QString("meta"));
  }

  void groupsAndHighlights() {
    Opened o;
    QSignalSpy applied(o.screen.get(), &SearchScreen::resultsApplied);
    o.field()->setText("celk");
    o.screen->run();
    QTRY_COMPARE(applied.count(), 1);
    QCOMPARE(o.items().rowCount(), 2);
    // The document's own quotation marks are text; only the word typed is a hit.
    const SearchSnippet::Text& snippet = o.items().line(1).snippet;
    QCOMPARE(snippet.plain, QString("Cholesterol celkový 6,8 mmol/l «vysoký»"));
    QCOMPARE(snippet.hits, (QList<QPair<int, int>>{{12, 7}}));
    o.field()->setText("chol");
    o.screen->run();
    QTRY_COMPARE(applied.count(), 2);
    // Groups in the order of their best hit, hits in rank order, markers out of the spoken text.
    QCOMPARE(o.rows(),
             (QStringList{"Cholesterol panel",
                          "  Cholesterol panel, title or summary: Cholesterol panel. Lipids above range.",
                          "  Cholesterol panel, page 1: Total cholesterol 6.8 mmol/l",
                          "  Cholesterol panel, page 1: Cholesterol celkový 6,8 mmol/l «vysoký»", "Knee MRI",
                          "  Knee MRI, page 2: Knee pain; cholesterol not measured"}));
    // Only the other person's document carries its mark.
    QCOMPARE(o.items().line(0).notYours, false);
    QCOMPARE(o.items().line(4).notYours, true);
    // A hit opens its page on the Documents screen.
    const QModelIndex last = o.items().index(o.items().rowCount() - 1);
    QTest::mouseClick(o.list()->viewport(), Qt::LeftButton, {}, o.list()->visualRect(last).center());
    QCOMPARE(o.model->selection(), SidebarItem::documents);
    QCOMPARE(o.model->requestedPage(), std::optional<int>(2));
  }

  void onlyTheLastTextIsListed() {
    Opened o;
    QSignalSpy applied(o.screen.get(), &SearchScreen::resultsApplied);
    // Each text is searched at once and overtaken by the next before its rows land.
    for (const char* text : {"knee", "celk", "lipids", "chol"}) {
      o.field()->setText(text);
      o.screen->run();
    }
    // The filter changes while the last search runs: its rows are listed under the new filter, not
    // the one its worker listed them under.
    o.screen->setLanguage("original");
    QTRY_COMPARE(applied.count(), 1);
    QVERIFY(o.model->tasks().waitForDone(60000));
    QCoreApplication::processEvents();  // what any older search still had to deliver
    QCOMPARE(applied.count(), 1);
    QCOMPARE(o.rows(), (QStringList{"Cholesterol panel",
                                    "  Cholesterol panel, page 1: Cholesterol celkový 6,8 mmol/l «vysoký»"}));
    QCOMPARE(o.screen->findChild<QLabel*>("searchCount")->text(), QString("1 matching page in 1 document"));
    o.screen->setLanguage("all");
    QCOMPARE(o.rows().size(), 6);
    QCOMPARE(o.screen->findChild<QLabel*>("searchCount")->text(), QString("4 matching pages in 2 documents"));
  }

  void rowsDrawnAgainDrawAsNew_data() {
    QTest::addColumn<int>("width");
    QTest::newRow("wide") << 1000;
    QTest::newRow("snippets wrap") << 420;
    QTest::newRow("snippets cut") << 220;
  }
  void rowsDrawnAgainDrawAsNew() {
    QFETCH(int, width);
    const QString open(Search::hitOpen);
    const QString close(Search::hitClose);
    const QString words = QStringLiteral("blood pressure normal ").repeated(12);
    const std::vector<Search::Group> groups = Search::groups({
        snippetHit("1", 0, "meta", open + "Knee" + close + " MRI"),
        snippetHit("1", 2, "en", words + open + "knee" + close + " " + words),
        snippetHit("2", 1, "sk", open + "koleno" + close + " " + words),
        snippetHit("2", 3, "orig", QString()),
    });
    QListView view;
    SearchDelegate delegate(&view);
    const auto nobody = [](const QString&) { return false; };
    // Rows keep what they measured for the widths they were drawn at.
    SearchListModel kept;
    kept.setGroups(groups, SearchListModel::linesOf(groups), nobody);
    QCOMPARE(kept.rowCount(), 6);
    // Two widths, a third that takes the place of one of them, and both again.
    for (const int at : {width, width - 15, width + 37, width - 15, width}) {
      SearchListModel fresh;
      fresh.setGroups(groups, nobody);
      for (int row = 0; row < kept.rowCount(); ++row) {
        const QImage expected = drawn(delegate, view, fresh, row, at);
        const QImage actual = drawn(delegate, view, kept, row, at);
        QCOMPARE(actual.size(), expected.size());
        QVERIFY2(actual == expected, qPrintable(QStringLiteral("row %1 at %2").arg(row).arg(at)));
      }
    }
  }

  void snippetsFitThreeLines_data() {
    QTest::addColumn<QString>("snip");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<int>("hitsKept");
    const QString open(Search::hitOpen);
    const QString close(Search::hitClose);
    const QString words = QString("blood pressure normal ").repeated(30);
    QTest::newRow("fits") << "a " + open + "knee" + close + " pain" << 400 << false << 1;
    QTest::newRow("long text") << open + "blood" + close + " " + words << 200 << true << 1;
    QTest::newRow("hit past the cut") << words + open + "knee" + close << 200 << true << 0;
    QTest::newRow("one long word") << open + QString("x").repeated(400) + close << 120 << true << 1;
    QTest::newRow("surrogate pairs") << QString::fromUtf8("\U0001F600 ").repeated(120) << 150 << true << 0;
  }
  void snippetsFitThreeLines() {
    QFETCH(QString, snip);
    QFETCH(int, width);
    QFETCH(bool, cut);
    QFETCH(int, hitsKept);
    const QFont font;
    const SearchSnippet::Text full = SearchSnippet::from(snip);
    const SearchSnippet::Text shown = SearchSnippet::fitted(full, font, width);
    QVERIFY(linesOf(shown, font, width) <= SearchSnippet::maxLines);
    QCOMPARE(shown.hits.size(), hitsKept);
    if (!cut) {
      QCOMPARE(shown, full);
      return;
    }
    QVERIFY(shown.plain.endsWith(QChar(0x2026)));
    const QString kept = shown.plain.chopped(1);
    QVERIFY(full.plain.startsWith(kept));
    QVERIFY(!kept.isEmpty() && !kept.back().isHighSurrogate());
    for (const auto& [start, length] : shown.hits) QVERIFY(start + length <= kept.size());
  }

  void languageFilterRunsNoQuery_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("page");
    QTest::newRow("all") << "all" << 4 << "searchResults";
    QTest::newRow("English") << "en" << 2 << "searchResults";
    QTest::newRow("Original") << "original" << 1 << "searchResults";
  }
  void languageFilterRunsNoQuery() {
    QFETCH(QString, language);
    QFETCH(int, shown);
    QFETCH(QString, page);
    Opened o;
    QSignalSpy applied(o.screen.get(), &SearchScreen::resultsApplied);
    o.field()->setText("cholesterol");
    o.screen->run();
    QTRY_COMPARE(applied.count(), 1);
    const int before = o.screen->searchesStarted();
    o.screen->setLanguage(language);
    QCOMPARE(o.screen->searchesStarted(), before);
    QCOMPARE(o.page(), page);
    QCOMPARE(static_cast<int>(Search::shown(o.screen->results(), language).size()), shown);
    QCOMPARE(o.model->defaults().value(SearchScreen::languageKey).toString(), language);
  }

  void noMatchesOffersAllText() {
    Opened o;
    QSignalSpy applied(o.screen.get(), &SearchScreen::resultsApplied);
    o.screen->setLanguage("en");
    o.field()->setText("celkový");
    o.screen->run();
    QTRY_COMPARE(applied.count(), 1);
    QCOMPARE(o.page(), QString("searchNoMatches"));
    auto* all = o.screen->findChild<QPushButton*>("searchAllText");
    QVERIFY(all->isVisibleTo(o.screen.get()));
    QVERIFY(!o.screen->findChild<QPushButton*>("askInstead")->isVisibleTo(o.screen.get()));  // no key
    all->click();
    QCOMPARE(o.page(), QString("searchResults"));
  }

  void recentSearchesStayPrivate() {
    Opened o;
    o.type("  Chol ");
    QTest::keyClick(o.field(), Qt::Key_Return);
    o.field()->setText("knee");
    QTest::keyClick(o.field(), Qt::Key_Return);
    o.field()->setText("x");
    QTest::keyClick(o.field(), Qt::Key_Return);  // one character: searched, not recorded
    QCOMPARE(o.screen->recent(), (QStringList{"knee", "Chol"}));
    const auto permissions = QFile::permissions(o.model->defaults().fileName());
    QCOMPARE(permissions & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    // A recent search is searched again but not recorded again.
    o.field()->clear();
    auto* entry = o.screen->findChildren<QPushButton*>("recentSearch").constLast();
    QCOMPARE(entry->text(), QString("Chol"));
    QSignalSpy applied(o.screen.get(), &SearchScreen::resultsApplied);
    entry->click();
    QTRY_COMPARE(applied.count(), 1);
    QCOMPARE(o.screen->query(), QString("Chol"));
    QCOMPARE(o.screen->recent(), (QStringList{"knee", "Chol"}));
    o.field()->clear();
    o.screen->findChild<QPushButton*>("clearRecent")->click();
    QVERIFY(o.screen->recent().isEmpty());
  }

  void requestsAreTakenOnce() {
    Opened o;
    QSignalSpy applied(o.screen.get(), &SearchScreen::resultsApplied);
    o.model->setSearchRequest(QString("Knee"));
    QVERIFY(!o.model->searchRequest());
    QCOMPARE(o.screen->query(), QString("Knee"));
    QTRY_COMPARE(applied.count(), 1);
    QVERIFY(o.screen->recent().isEmpty());
  }
};

QTEST_MAIN(SearchScreenTest)
#include "search_screen_test.moc"
