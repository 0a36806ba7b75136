/*
 * Tests how text typed into the search field becomes an FTS5 expression and how the search
 * statements use it. The expression is first compared as a string, then run against a small
 * in-memory table to show that it parses and what it matches. The last fixture runs the library's
 * own statements over a migrated database and checks which documents appear, in what order, and
 * that SQLite's query plan leaves the sorting to the full-text index.
 */
#include "core/library/search_query.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/core/store/store_fixtures.h"

namespace orvane {
namespace {

struct QueryCase {
  const char* typed;
  const char* query;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// QueryCase. Without it a failing case would not be shown by its typed text.
void PrintTo(const QueryCase& c, std::ostream* os) {
  *os << '"' << c.typed << '"';
}

class FtsTest : public testing::TestWithParam<QueryCase> {};

// Quoting makes operators and column filters plain words, and the star after the closing quote
// makes each word a prefix.
TEST_P(FtsTest, QuotesEveryWordAsAPrefixTerm) {
  EXPECT_EQ(SearchQuery::fts(GetParam().typed), GetParam().query);
}

// Typed quotes are removed and do not split a word, so bl"oo"d is the single term "blood", and
// text made only of quotes and spaces gives an empty query. Unicode spaces such as U+00A0 and
// U+3000 separate words like ordinary ones. One expected string uses the raw delimiter q because
// it contains )" itself, which would end a plain raw string early.
INSTANTIATE_TEST_SUITE_P(Words, FtsTest,
                         testing::Values(QueryCase{"blood sugar", R"("blood"* "sugar"*)"},
                                         QueryCase{"  blood \t\n  sugar\r\n", R"("blood"* "sugar"*)"},
                                         QueryCase{"blood\u00A0sugar\u2003\u3000", R"("blood"* "sugar"*)"},
                                         QueryCase{R"("blood sugar")", R"("blood"* "sugar"*)"},
                                         QueryCase{R"(bl"oo"d)", R"("blood"*)"},
                                         QueryCase{R"(a "" b)", R"("a"* "b"*)"}, QueryCase{R"(" "" ")", ""},
                                         QueryCase{"", ""}, QueryCase{" \t\n", ""},
                                         QueryCase{"cholesterol OR ldl", R"("cholesterol"* "OR"* "ldl"*)"},
                                         QueryCase{"title:x NEAR(a* b)", R"q("title:x"* "NEAR(a*"* "b)"*)q"},
                                         QueryCase{"Nováková ŽENA", R"("Nováková"* "ŽENA"*)"},
                                         QueryCase{"don't -x", R"("don't"* "-x"*)"}));

// The expressions are run against a table made like the records' full-text table, so a typed
// text can never make a query fail and words match as prefixes, ignoring case and accents.
class FtsMatchTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    exec(
        "CREATE VIRTUAL TABLE search USING fts5(doc_id UNINDEXED, title, body, "
        "tokenize='unicode61 remove_diacritics 2');");
    // Row c holds the words near, or, not and title, so that typed operators have something to
    // match as words.
    exec(
        "INSERT INTO search VALUES ('a', 'Blood test', 'Glucose 5.4 mmol/L, cholesterol normal');"
        "INSERT INTO search VALUES ('b', 'Visit', 'Pacientka Nováková, krvný tlak 120/80');"
        "INSERT INTO search VALUES ('c', 'Note', 'near the OR and NOT; title x');");
  }
  void TearDown() override { sqlite3_close(db_); }

  void exec(const char* sql) {
    char* error = nullptr;
    // A failed ASSERT leaves only this helper, not the SetUp that called it.
    ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  }

  // The matching ids, or "error" when the query fails.
  std::string match(const std::string& typed) {
    const std::string query = SearchQuery::fts(typed);
    sqlite3_stmt* st = nullptr;
    // The expression is bound as a parameter, so a malformed one is not noticed here but when the
    // statement is stepped. The final check of rc therefore matters as much as this one.
    if (sqlite3_prepare_v2(db_, "SELECT doc_id FROM search WHERE search MATCH ? ORDER BY doc_id", -1, &st,
                           nullptr) != SQLITE_OK)
      return "error";
    sqlite3_bind_text(st, 1, query.c_str(), -1, SQLITE_TRANSIENT);
    std::string ids;
    int rc;
    // Ids are appended without a separator, which stays readable because each is one letter:
    // matches in a and b would give "ab".
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
      ids += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return rc == SQLITE_DONE ? ids : "error";
  }

  sqlite3* db_ = nullptr;
};

// Only an error fails this test; finding no rows is a valid answer for text such as "*" or "(".
TEST_F(FtsMatchTest, TypedTextNeverBreaksTheQuery) {
  for (const char* typed : {"AND", "OR", "NOT", "NEAR(", "title:", "*", "a\"b", "(", ")", "^glu", "glu*cose",
                            "a:b:c", "{title body}: x", "'", "-", "+", "NEAR(blood test, 2)"})
    EXPECT_NE(match(typed), "error") << typed;
}

// The words may stand in different columns: "blood glu" finds row a through its title and its
// body. "blood tlak" finds nothing, as one word is in row a and the other in row b. "or" matches
// at the start of a word only, so "normal" in row a does not count.
TEST_F(FtsMatchTest, WordsArePrefixesAndAllRequired) {
  EXPECT_EQ(match("glu"), "a");
  EXPECT_EQ(match("blood glu"), "a");
  EXPECT_EQ(match("blood tlak"), "");
  EXPECT_EQ(match("NOVAKOVA"), "b");  // case and accents are ignored by the tokenizer
  EXPECT_EQ(match("or"), "c");        // an operator typed is a word
  EXPECT_EQ(match("title:x"), "c");   // a column filter typed is two following words
}

// The statements that show hits, over the library's own tables.
class HitStatementTest : public testing::Test {
 protected:
  void SetUp() override {
    db = fixtures::openMigrated(folder / "health.sqlite");
    // Rank follows how often the word stands in a row of similar length.
    const struct {
      const char* id;
      const char* status;
      const char* text;
    } rows[] = {{"a1", "processed", "glucose glucose glucose level"},
                {"b2", "ignored", "glucose glucose glucose"},
                {"c3", "missing", "glucose glucose high"},
                {"d4", "processed", "glucose normal value"},
                {"e5", "processed", "glucose glucose value"},
                {"f6", "failed", "other words only"}};
    // b2 and c3 contain the word as often as the shown rows do, so their absence from the results
    // proves the filter on status. The shown rows are inserted as a1, d4, e5, which differs from
    // their rank order a1, e5, d4.
    for (const auto& row : rows) {
      fixtures::addDocument(*db, row.id, row.status, std::string("Title ") + row.id);
      db->run("INSERT INTO search(doc_id, page, lang, text) VALUES (?, 1, 'en', ?)", {row.id, row.text});
    }
  }

  // Each id is followed by a space, so expected strings end with one too.
  std::string ids(std::string_view sql, const SQLParams& params) {
    std::string out;
    for (const Row& row : db->query(sql, params)) out += row.string("doc_id").value_or("?") + " ";
    return out;
  }

  // Joins the detail column of SQLite's plan, one step per line, without running the statement
  // itself.
  std::string plan(std::string_view sql, const SQLParams& params) {
    std::string out;
    for (const Row& row : db->query("EXPLAIN QUERY PLAN " + std::string(sql), params))
      out += row.string("detail").value_or("") + "\n";
    return out;
  }

  // Members are destroyed in reverse order, so the fixture lets go of the database before its
  // folder is removed.
  fixtures::TempFolder folder;
  std::shared_ptr<Database> db;
};

TEST_F(HitStatementTest, RankedMatchesOfShownDocumentsWithinTheLimit) {
  const std::string glucose = SearchQuery::fts("gluc");
  // The assistant statement takes a limit as its second parameter; with 2 it drops d4, the lowest
  // ranked.
  EXPECT_EQ(ids(SearchQuery::screenStatement, {glucose}), "a1 e5 d4 ");
  EXPECT_EQ(ids(SearchQuery::assistantStatement, {glucose, 2}), "a1 e5 ");
  const auto hits = db->query(SearchQuery::screenStatement, {glucose});
  // The marks enclose the whole matched word, although only "gluc" was typed.
  EXPECT_EQ(hits.front().string("snip"), "\u00abglucose\u00bb \u00abglucose\u00bb \u00abglucose\u00bb level");
  EXPECT_EQ(hits.front().string("title"), "Title a1");
}

TEST_F(HitStatementTest, TheIndexRanksAndDocumentsAreJoinedOnlyForRowsReturned) {
  // Sorting outside the full-text index would join and cut a snippet for every matching row.
  const std::pair<std::string_view, SQLParams> statements[] = {{SearchQuery::screenStatement, {"x"}},
                                                               {SearchQuery::assistantStatement, {"x", 20}}};
  for (const auto& [sql, params] : statements) {
    const std::string steps = plan(sql, params);
    // SQLite reports a temporary B-tree when it has to sort rows itself. The other two checks
    // require the full-text table as the outer loop, with documents looked up one at a time
    // through the index on its id.
    EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << steps;
    EXPECT_NE(steps.find("SCAN s VIRTUAL TABLE"), std::string::npos) << steps;
    EXPECT_NE(steps.find("SEARCH d USING INDEX sqlite_autoindex_documents_1 (id=?)"), std::string::npos)
        << steps;
  }
}

}  // namespace
}  // namespace orvane
