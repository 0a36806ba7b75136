// The Search screen over a small library: typing waits for a pause and searches once, a search
// that is no longer current never lands, hits are grouped by document with private-use markers
// drawn as highlights, the language filter runs no query, recent searches stay in a private file,
// and requests from other screens are taken once.

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

#include "core/library/library.h"
#include "core/store/database.h"
#include "kit/form_widgets.h"
#include "model/app_model.h"
#include "screens/search/search_screen.h"
#include "screens/search/snippet_view.h"
#include "tests/app/support/app_fixture.h"
#include "tests/support/clinical_records.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;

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
};

}  // namespace

class SearchScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void typingSearchesOnceAfterAPause() {
    Opened o;
    QSignalSpy applied(o.screen.get(), &SearchScreen::resultsApplied);
    o.type("c");
    QTest::qWait(SearchScreen::debounceMs * 2);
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
    o.field()->setText("lipids");
    o.screen->run();  // the first one's statement is stopped and its rows dropped
    QTRY_COMPARE(applied.count(), 1);
    QTest::qWait(50);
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
    const auto snippets = o.screen->findChildren<SnippetView*>("snippet");
    QCOMPARE(snippets.size(), 1);
    // The document's own quotation marks are text; only the word typed is a hit.
    QCOMPARE(snippets[0]->plainText(), QString("Cholesterol celkový 6,8 mmol/l «vysoký»"));
    QCOMPARE(snippets[0]->hits(), (QList<QPair<int, int>>{{12, 7}}));
    o.field()->setText("chol");
    o.screen->run();
    QTRY_COMPARE(applied.count(), 2);
    const auto groups = o.screen->findChildren<QWidget*>("searchGroup");
    QCOMPARE(groups.size(), 2);
    // The other person's document carries its mark.
    QCOMPARE(o.screen->findChildren<QLabel*>("notYours").size(), 1);
    // A hit opens its page on the Documents screen.
    auto* hit = o.screen->findChildren<QWidget*>("searchHit").constLast();
    QTest::mouseClick(hit, Qt::LeftButton);
    QCOMPARE(o.model->selection(), SidebarItem::documents);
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
