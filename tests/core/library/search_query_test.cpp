#include "core/library/search_query.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

namespace orvane {
namespace {

struct QueryCase {
  const char* typed;
  const char* query;
};

void PrintTo(const QueryCase& c, std::ostream* os) {
  *os << '"' << c.typed << '"';
}

class FtsTest : public testing::TestWithParam<QueryCase> {};

TEST_P(FtsTest, QuotesEveryWordAsAPrefixTerm) {
  EXPECT_EQ(SearchQuery::fts(GetParam().typed), GetParam().query);
}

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
    exec(
        "INSERT INTO search VALUES ('a', 'Blood test', 'Glucose 5.4 mmol/L, cholesterol normal');"
        "INSERT INTO search VALUES ('b', 'Visit', 'Pacientka Nováková, krvný tlak 120/80');"
        "INSERT INTO search VALUES ('c', 'Note', 'near the OR and NOT; title x');");
  }
  void TearDown() override { sqlite3_close(db_); }

  void exec(const char* sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  }

  // The matching ids, or "error" when the query fails.
  std::string match(const std::string& typed) {
    const std::string query = SearchQuery::fts(typed);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT doc_id FROM search WHERE search MATCH ? ORDER BY doc_id", -1, &st,
                           nullptr) != SQLITE_OK)
      return "error";
    sqlite3_bind_text(st, 1, query.c_str(), -1, SQLITE_TRANSIENT);
    std::string ids;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
      ids += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return rc == SQLITE_DONE ? ids : "error";
  }

  sqlite3* db_ = nullptr;
};

TEST_F(FtsMatchTest, TypedTextNeverBreaksTheQuery) {
  for (const char* typed : {"AND", "OR", "NOT", "NEAR(", "title:", "*", "a\"b", "(", ")", "^glu", "glu*cose",
                            "a:b:c", "{title body}: x", "'", "-", "+", "NEAR(blood test, 2)"})
    EXPECT_NE(match(typed), "error") << typed;
}

TEST_F(FtsMatchTest, WordsArePrefixesAndAllRequired) {
  EXPECT_EQ(match("glu"), "a");
  EXPECT_EQ(match("blood glu"), "a");
  EXPECT_EQ(match("blood tlak"), "");
  EXPECT_EQ(match("NOVAKOVA"), "b");  // case and accents are ignored by the tokenizer
  EXPECT_EQ(match("or"), "c");        // an operator typed is a word
  EXPECT_EQ(match("title:x"), "c");   // a column filter typed is two following words
}

}  // namespace
}  // namespace orvane
