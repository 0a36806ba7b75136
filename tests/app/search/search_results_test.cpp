// The Search screen's logic: the statement over a small library (private hit markers, statuses,
// prefixes, no query syntax from input), the language filter, grouping, the count line, the
// snippet runs and the recent searches.

#include "model/search_results.h"

#include <QTest>

#include "core/error.h"
#include "core/library/library.h"
#include "core/library/search_query.h"
#include "core/store/database.h"
#include "kit/format.h"
#include "tests/support/clinical_records.h"
#include "tests/support/library_builder.h"

using namespace orvane;
using namespace orvane::app;

namespace {

// Builds a bare hit for the tests that need no database. The document language defaults to "sk",
// so a hit with lang "en" counts as a translation unless docLang is passed. The snippet stays
// unset, and tests that read it must fill it in.
Search::Hit hit(const char* doc, std::int64_t page, std::optional<QString> lang,
                std::optional<QString> docLang = "sk") {
  Search::Hit h;
  h.docID = QString(doc);
  h.page = page;
  h.lang = lang;
  h.docLang = docLang;
  h.title = QString("Title ") + doc;
  return h;
}

// FTS5's own ranking, the reference for the screen's statement.
constexpr const char* fts5Ranked =
    "SELECT s.doc_id, s.page, s.lang, d.title, d.filename, d.doc_date, d.language AS doc_lang,\n"
    "       snippet(search, 3, '\xEE\x80\x80', '\xEE\x80\x81', '\xE2\x80\xA6', 18) AS snip\n"
    "  FROM search s JOIN documents d ON d.id = s.doc_id\n"
    " WHERE search MATCH ? AND d.status NOT IN ('ignored', 'duplicate', 'missing') ORDER BY rank LIMIT 200";

// Reduces each hit to "doc:page:lang" in the order given, so comparing two lists also compares
// ranking. A missing document or language becomes "-" and a missing page -1, which keeps such hits
// visible in a failure message. Titles and snippets are left out.
QStringList keys(const std::vector<Search::Hit>& hits) {
  QStringList out;
  for (const auto& h : hits)
    out << h.docID.value_or("-") + ":" + QString::number(h.page.value_or(-1)) + ":" + h.lang.value_or("-");
  return out;
}

}  // namespace

// Qt Test runs the private slots in declaration order and calls a test once per row of its
// matching _data slot. The slots share one library, so a test that adds search rows has to remove
// them again or later hit counts change.
class SearchResultsTest : public QObject {
  Q_OBJECT

  fixtures::TestLibrary lib_;

  // Writes straight into the search table, so nothing checks that the document exists. Called
  // inside an open transaction on the same connection, the row becomes part of that transaction.
  void addSearchRow(const char* doc, int page, const char* lang, const std::string& text) {
    lib_.library().db().run("INSERT INTO search(doc_id, page, lang, text) VALUES (?,?,?,?)",
                            {std::string(doc), std::int64_t(page), std::string(lang), text});
  }

 private slots:
  // Runs once before the tests. Document 1 has the same page in two languages, document 2 is
  // hidden by its status, and document 3 has a single row. The counts expected below follow from
  // these four rows: "chol" occurs in all four, and three remain once the ignored one is dropped.
  void initTestCase() {
    fixtures::ClinicalRows rows(lib_.library().db());
    rows.document({.id = "aaaaaaaaaaaaaaa1", .title = "Cholesterol panel", .date = "2024-03-05"});
    rows.document({.id = "aaaaaaaaaaaaaaa2", .title = "Ignored scan", .status = "ignored"});
    rows.document({.id = "aaaaaaaaaaaaaaa3", .title = "Knee MRI", .date = "2023-01-10"});
    addSearchRow("aaaaaaaaaaaaaaa1", 1, "sk", "Celkový cholesterol 5,2 mmol/l, citovaný «text» zostáva");
    addSearchRow("aaaaaaaaaaaaaaa1", 1, "en", "Total cholesterol 5.2 mmol/l");
    addSearchRow("aaaaaaaaaaaaaaa2", 1, "en", "cholesterol in an ignored document");
    // The operator words are in the text on purpose, so that a search for "NEAR" has a row to find
    // when it is treated as an ordinary word.
    addSearchRow("aaaaaaaaaaaaaaa3", 2, "en", "Knee pain after running; AND NEAR cholesterol");
  }

  void statement_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("hits");
    QTest::newRow("prefix, accents optional, ignored left out")
        << "chol" << QStringList{"aaaaaaaaaaaaaaa1:1:en", "aaaaaaaaaaaaaaa1:1:sk", "aaaaaaaaaaaaaaa3:2:en"};
    // Both rows of document 1 contain "chol" but not "knee", so only the page holding both words
    // remains.
    QTest::newRow("every word required") << "knee chol" << QStringList{"aaaaaaaaaaaaaaa3:2:en"};
    QTest::newRow("operators are words") << "NEAR" << QStringList{"aaaaaaaaaaaaaaa3:2:en"};
    // No word is left once the quotes are gone. The search has to return an empty list here
    // instead of failing on a malformed MATCH expression.
    QTest::newRow("quotes only") << "\" \"" << QStringList{};
    QTest::newRow("diacritics folded") << "celkovy" << QStringList{"aaaaaaaaaaaaaaa1:1:sk"};
  }
  // Both lists are sorted because only the set of hits matters here; order is checked by
  // rankedAsFts5.
  void statement() {
    QFETCH(QString, query);
    QFETCH(QStringList, hits);
    QStringList found = keys(Search::run(lib_.library().db(), query));
    found.sort();
    hits.sort();
    QCOMPARE(found, hits);
  }

  // The statement lists what FTS5's own ranking lists, the same rows in the same order with the same
  // snippets: over the limit with equal scores at the cut, with ignored, merged, missing and
  // unknown documents among the best matches.
  void rankedAsFts5_data() {
    QTest::addColumn<QString>("query");
    // The number of rows the reference must return, or -1 where the count is not checked. 200 is
    // the LIMIT in the reference statement.
    QTest::addColumn<int>("rows");
    QTest::newRow("common prefix past the limit") << "ch" << 200;
    QTest::newRow("one letter") << "k" << 200;
    QTest::newRow("two words") << "knee pain" << -1;
    QTest::newRow("accents folded") << "krvny tlak" << -1;
    QTest::newRow("rare word, matches far apart") << "ferritin" << -1;
    QTest::newRow("word of an ignored document only") << "osobitne" << 0;
    QTest::newRow("nothing") << "zzz" << 0;
  }
  void rankedAsFts5() {
    QFETCH(QString, query);
    QFETCH(int, rows);
    // Built on the first data row and kept for the remaining ones, as filling it is the slow part.
    // The tests using it only read.
    static const auto library = [] {
      auto lib = std::make_unique<fixtures::TestLibrary>();
      Database& db = lib->library().db();
      fixtures::ClinicalRows docs(db);
      // Assigned by d % 6, so remainders 2, 4 and 5 are hidden and 30 of the 60 documents stay
      // searchable.
      const char* statuses[] = {"processed", "processed", "ignored", "processed", "duplicate", "missing"};
      for (int d = 0; d < 60; ++d)
        docs.document({.id = QString("%1").arg(d + 1, 16, 16, QChar('0')).toStdString(),
                       .title = "Letter " + std::to_string(d),
                       .status = statuses[d % 6]});
      const char* words[] = {"cholesterol", "chronic", "knee", "pain", "krvný", "tlak", "kidney", "a"};
      // A fixed seed gives the same texts, and so the same scores, on every run. The unsigned
      // arithmetic wraps by definition, and words are picked from the upper bits because the low
      // bits of such a generator repeat quickly.
      std::uint32_t seed = 5;
      // One transaction for all 600 inserts avoids a commit per row.
      db.transaction([&] {
        for (int row = 0; row < 600; ++row) {
          std::string text;
          // One length for most rows, so that many score the same.
          const int length = row % 9 == 0 ? 30 + row % 17 : 10;
          for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245 + 12345;
            text += std::string(words[(seed >> 16) % 8]) + " ";
          }
          // Hits rows 7, 47, 87 and so on up to 567, which makes 15 rows with the rare word.
          if (row % 40 == 7) text += "ferritin";
          // Documents 61 and 62 are not in the library.
          const std::string doc = QString("%1").arg(row % 62 + 1, 16, 16, QChar('0')).toStdString();
          // Remainder 2 gives document id 3, which was created with d = 2 and is therefore
          // "ignored". The word occurs nowhere else, hence the expected count of 0.
          if (row % 62 == 2) text += " osobitne";
          db.run("INSERT INTO search(doc_id, page, lang, text) VALUES (?,?,?,?)",
                 {doc, std::int64_t(row % 4), std::string(row % 2 ? "en" : "sk"), text});
        }
      });
      return lib;
    }();
    Database& db = library->library().db();
    std::vector<Search::Hit> expected;
    // The typed text goes through SearchQuery::fts first, since MATCH would read it raw as query
    // syntax.
    for (const Row& row : db.query(fts5Ranked, {SearchQuery::fts(query.toStdString())}))
      expected.push_back(Search::Hit::from(row));
    const std::vector<Search::Hit> found = Search::run(db, query);
    // Checks the fixture itself: with fewer than 200 reference rows the limit would not be
    // exercised.
    if (rows >= 0) QCOMPARE(int(expected.size()), rows);
    // The keys are compared first because a mismatch there names the differing hit, while the full
    // comparison below only reports false.
    QCOMPARE(keys(found), keys(expected));
    QVERIFY(found == expected);
    if (query == "ch") {
      // The fixture ties at the cut, so the order of equal scores is part of what is compared.
      const auto rank = [&](int offset) {
        return db
            .query(
                "SELECT rank FROM search s JOIN documents d ON d.id = s.doc_id WHERE search MATCH ? "
                "AND d.status NOT IN ('ignored', 'duplicate', 'missing') ORDER BY rank LIMIT 1 OFFSET ?",
                {SearchQuery::fts("ch"), std::int64_t(offset)})
            .at(0)
            .real("rank");
      };
      // Offset 199 is the last row kept and 200 the first one cut off. Equal scores show that the
      // tie really spans the limit.
      QCOMPARE(rank(199), rank(200));
    }
  }

  void hitsAreMarkedPrivately() {
    const auto hits = Search::run(lib_.library().db(), "celk");
    QCOMPARE(hits.size(), std::size_t(1));
    const QString snip = *hits.front().snip;
    // The document's own quotation marks stay text; only the hit is marked.
    QVERIFY(snip.contains(QString(Search::hitOpen) + "Celkový" + Search::hitClose));
    QVERIFY(snip.contains("«text»"));
    const auto runs = highlighted(snip, Search::hitOpen, Search::hitClose);
    QStringList bold;
    for (const auto& run : runs)
      if (run.hit) bold << run.text;
    QCOMPARE(bold, QStringList{"Celkový"});
    QVERIFY(!Search::plainSnippet(snip).contains(Search::hitOpen));
    QVERIFY(Search::plainSnippet(snip).contains("«text»"));
  }

  // The two statements of a search read in one transaction, which ends however the search ends: a
  // reader left in it would keep seeing old rows and hold the writer off.
  void searchReadEndsWhateverHappens() {
    auto reader = Library::open(lib_.library().paths(), true);
    std::stop_source stop;
    // Stop is requested before the search starts, so the cancellation does not depend on timing.
    stop.request_stop();
    QVERIFY_THROWS_EXCEPTION(orvane::Cancelled, Search::run(reader->db(), "chol", stop.get_token()));
    QCOMPARE(Search::run(reader->db(), "chol").size(), std::size_t(3));
    // Written through the other connection. A read transaction left open on the reader would still
    // show its old snapshot, and the next search would miss this row.
    addSearchRow("aaaaaaaaaaaaaaa3", 3, "en", "zebrafish cholesterol");
    QCOMPARE(keys(Search::run(reader->db(), "zebra")), QStringList{"aaaaaaaaaaaaaaa3:3:en"});
    // Inside the caller's own transaction, its rows not yet committed are found.
    Database& writer = lib_.library().db();
    writer.transaction([&] {
      addSearchRow("aaaaaaaaaaaaaaa3", 4, "en", "zebrafish again");
      // Counts the committed page 3 row and the uncommitted page 4 row.
      QCOMPARE(Search::run(writer, "zebra").size(), std::size_t(2));
      writer.run("DELETE FROM search WHERE page = 4");
    });
    // Restores the shared rows. Deleting by page alone is enough because initTestCase uses only
    // pages 1 and 2.
    writer.run("DELETE FROM search WHERE page = 3");
  }

  void languageFilter_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("all") << "all" << QStringList{"a:0:meta", "a:1:sk", "a:1:en", "b:1:en", "b:1:-"};
    QTest::newRow("English") << "en" << QStringList{"a:1:en", "b:1:en"};
    // Original keeps hits whose language equals the document's, plus those with no language. So
    // b's "en" stays as b is an English document, while a's "en" goes because a is Slovak. The
    // "meta" row appears only under "all".
    QTest::newRow("Original") << "original" << QStringList{"a:1:sk", "b:1:en", "b:1:-"};
    QTest::newRow("unknown filters like Original") << "xx" << QStringList{"a:1:sk", "b:1:en", "b:1:-"};
  }
  void languageFilter() {
    QFETCH(QString, language);
    QFETCH(QStringList, kept);
    const std::vector<Search::Hit> rows{hit("a", 0, "meta"), hit("a", 1, "sk"), hit("a", 1, "en"),
                                        hit("b", 1, "en", "en"), hit("b", 1, std::nullopt, "en")};
    QCOMPARE(keys(Search::shown(rows, language)), kept);
  }

  // Groups follow the first appearance of each document. The second hit of b comes after a's, yet
  // it joins the group b already opened, in rank order and not page order.
  void groupingKeepsRankOrder() {
    std::vector<Search::Hit> rows{hit("b", 3, "en"), hit("a", 1, "sk"), hit("b", 1, "sk"),
                                  hit("c", 0, "meta")};
    rows.push_back(Search::Hit{});  // no document: skipped
    const auto groups = Search::groups(rows);
    QCOMPARE(groups.size(), std::size_t(3));
    QCOMPARE(groups[0].id, QString("b"));
    QCOMPARE(keys(groups[0].hits), (QStringList{"b:3:en", "b:1:sk"}));
    QCOMPARE(groups[1].id, QString("a"));
    QCOMPARE(groups[2].title, QString("Title c"));
  }

  void texts_data() {
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("results");
    QTest::addColumn<int>("groups");
    QTest::addColumn<QString>("text");
    QTest::newRow("plural") << 12 << 12 << 3 << "12 matching pages in 3 documents";
    // The plus depends on the unfiltered result count reaching 200, not on the number shown: 150
    // hits left after filtering still read "150+", since more may exist beyond the limit.
    QTest::newRow("limit reached") << 150 << 200 << 41 << "150+ matching pages in 41 documents";
    QTest::newRow("singular") << 1 << 1 << 1 << "1 matching page in 1 document";
  }
  void texts() {
    QFETCH(int, shown);
    QFETCH(int, results);
    QFETCH(int, groups);
    QFETCH(QString, text);
    QCOMPARE(Search::countText(shown, results, groups), text);
  }

  void rowTexts() {
    Search::Group group{"a", "Letter", {}, "a.pdf", {}};
    Search::Hit title = hit("a", 0, "meta");
    // The markers and the line break test the accessible label, which must drop the former and
    // turn the latter into a space.
    title.snip = QString("the ") + Search::hitOpen + "knee" + Search::hitClose + "\nhurts";
    QCOMPARE(Search::pageLabel(title), QString("title"));
    QCOMPARE(Search::accessibleLabel(group, title), QString("Letter, title or summary: the knee hurts"));
    QCOMPARE(Search::pageLabel(hit("a", 4, "en")), QString("p.4"));
    // The first page is a page, not the title.
    Search::Hit first = hit("a", 1, "en");
    first.snip = QString("knee");
    QCOMPARE(Search::pageLabel(first), QString("p.1"));
    QCOMPARE(Search::accessibleLabel(group, first), QString("Letter, page 1: knee"));
    QCOMPARE(Search::languageChip(QString("en")).text, QString("English"));
    QCOMPARE(Search::languageChip(QString("meta")).text, QString("summary"));
    QCOMPARE(Search::languageChip(QString("sk")).text, QString("Slovak"));
    QCOMPARE(Search::languageChip(std::nullopt).text, QString("—"));
    QCOMPARE(Search::noMatchesDescription("en"), QString("Nothing in the English text. Try “All text”."));
    QCOMPARE(Search::noMatchesDescription("original"),
             QString("Nothing in the original-language text. Try “All text”."));
  }

  // The stored value is one string with a search per line, newest first; each result is the
  // complete new string.
  void recentSearches_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("result");
    QTest::newRow("trimmed") << ""
                             << "  chol\t"
                             << "chol";
    QTest::newRow("too short") << "knee"
                               << "c"
                               << "knee";
    // The match ignores case, the new spelling wins and the entry moves to the front.
    QTest::newRow("case-insensitive duplicate replaced") << "knee\nchol"
                                                         << "Chol"
                                                         << "Chol\nknee";
    // Eight entries are kept, so adding "new" to a full list pushes out "8a" at the end.
    QTest::newRow("ninth drops the oldest") << "1a\n2a\n3a\n4a\n5a\n6a\n7a\n8a"
                                            << "new"
                                            << "new\n1a\n2a\n3a\n4a\n5a\n6a\n7a";
    // The four bytes decode to one character that QString holds as a surrogate pair. Its size() is
    // 2, so a length check on code units would let it through.
    QTest::newRow("one grapheme of two code units is too short")
        << "" << QString::fromUtf8("\xF0\x9F\x92\x8A") << "";
  }
  void recentSearches() {
    QFETCH(QString, stored);
    QFETCH(QString, query);
    QFETCH(QString, result);
    QCOMPARE(Search::remembered(stored, query), result);
    // Blank lines in the stored string yield no entries.
    QCOMPARE(Search::recent("\nknee\n\nchol"), (QStringList{"knee", "chol"}));
  }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(SearchResultsTest)
#include "search_results_test.moc"
