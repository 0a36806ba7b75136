#include "core/library/search_query.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/core/store/store_fixtures.h"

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
    for (const auto& row : rows) {
      fixtures::addDocument(*db, row.id, row.status, std::string("Title ") + row.id);
      db->run("INSERT INTO search(doc_id, page, lang, text) VALUES (?, 1, 'en', ?)", {row.id, row.text});
    }
  }

  std::string ids(std::string_view statement, const std::string& match, int64_t limit) {
    std::string out;
    for (const Row& row : SearchQuery::hits(*db, statement, match, limit))
      out += row.string("doc_id").value_or("?") + " ";
    return out;
  }

  std::string plan(std::string_view sql, const SQLParams& params) {
    std::string out;
    for (const Row& row : db->query("EXPLAIN QUERY PLAN " + std::string(sql), params))
      out += row.string("detail").value_or("") + "\n";
    return out;
  }

  fixtures::TempFolder folder;
  std::shared_ptr<Database> db;
};

TEST_F(HitStatementTest, RankedMatchesOfShownDocumentsWithinTheLimit) {
  const std::string glucose = SearchQuery::fts("gluc");
  EXPECT_EQ(ids(SearchQuery::screenStatement, glucose, SearchQuery::screenLimit), "a1 e5 d4 ");
  EXPECT_EQ(ids(SearchQuery::assistantStatement, glucose, 2), "a1 e5 ");
  const auto hits = SearchQuery::hits(*db, SearchQuery::screenStatement, glucose, SearchQuery::screenLimit);
  EXPECT_EQ(hits.front().string("snip"), "\u00abglucose\u00bb \u00abglucose\u00bb \u00abglucose\u00bb level");
  EXPECT_EQ(hits.front().string("title"), "Title a1");
}

TEST_F(HitStatementTest, TheIndexRanksAndDocumentsAreJoinedOnlyForCandidates) {
  // The index ranks and keeps the best candidates; the statements showing them ask the index for
  // the match once (not once per candidate by rowid) and look documents up by their key.
  const std::string ranking = plan(SearchQuery::candidateStatement, {"x", 20});
  EXPECT_NE(ranking.find("SCAN search VIRTUAL TABLE INDEX 0:M"), std::string::npos) << ranking;
  for (const std::string_view sql : {SearchQuery::screenStatement, SearchQuery::assistantStatement}) {
    const std::string steps = plan(sql, {"x", "[1,2]", 20});
    EXPECT_NE(steps.find("SCAN s VIRTUAL TABLE INDEX 0:M"), std::string::npos) << steps;
    EXPECT_EQ(steps.find("0:="), std::string::npos) << steps;
    EXPECT_NE(steps.find("SEARCH d USING INDEX sqlite_autoindex_documents_1 (id=?)"), std::string::npos)
        << steps;
  }
}

// The hits against the straightforward statements, which rank every match and filter as they go,
// over a library whose rows tie on rank and whose best matches are often of hidden documents.
class HitEquivalenceTest : public testing::Test {
 protected:
  static constexpr std::string_view kScreenPlain =
      "SELECT s.doc_id, s.page, s.lang, d.title, d.filename, d.doc_date, d.language AS doc_lang,\n"
      "       snippet(search, 3, '\u00ab', '\u00bb', '\u2026', 18) AS snip\n"
      "  FROM search s JOIN documents d ON d.id = s.doc_id\n"
      " WHERE search MATCH ? AND d.status NOT IN ('ignored', 'duplicate', 'missing') ORDER BY rank LIMIT ?";
  static constexpr std::string_view kAssistantPlain =
      "SELECT s.doc_id, d.doc_date, d.title, d.about_other, s.page, s.lang, snippet(search, 3, '[', ']', "
      "'\u2026', 24) AS snip\n"
      "  FROM search s JOIN documents d ON d.id = s.doc_id\n"
      " WHERE search MATCH ? AND d.status NOT IN ('missing', 'ignored', 'duplicate') ORDER BY rank LIMIT ?";

  void SetUp() override {
    db = fixtures::openMigrated(folder / "health.sqlite");
    db->transaction([&] { addDocuments(); });
  }

  // Five-word rows from six words: many rows hold the same words as often, so ranks tie. Every
  // other document is hidden, and those hold the rows most full of "alpha".
  void addDocuments() {
    const char* words[] = {"alpha", "beta", "gamma", "delta", "alphabet", "zeta"};
    const char* statuses[] = {"processed", "ignored", "failed", "missing", "processed", "duplicate"};
    std::mt19937 rng(7);
    for (int d = 0; d < 120; ++d) {
      char id[8];
      std::snprintf(id, sizeof id, "d%03d", d);
      const std::string status = statuses[d % 6];
      const bool hidden = status == "ignored" || status == "missing" || status == "duplicate";
      // A few search rows have no documents row at all and are never shown.
      if (d % 17 != 5) fixtures::addDocument(*db, id, status, std::string("Title ") + id);
      for (int page = 0; page < 3; ++page) {
        std::string text;
        for (int w = 0; w < 5; ++w) {
          const bool alpha = hidden && page == 1 && w < 4;
          text += std::string(w ? " " : "") + (alpha ? "alpha" : words[rng() % 6]);
        }
        db->run("INSERT INTO search(doc_id, page, lang, text) VALUES (?, ?, 'en', ?)", {id, page, text});
      }
    }
  }

  std::vector<std::string> lines(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& row : rows) {
      std::string line;
      for (const SQLValue& value : row.values()) line += value.asString().value_or("-") + "|";
      out.push_back(line);
    }
    return out;
  }

  fixtures::TempFolder folder;
  std::shared_ptr<Database> db;
};

TEST_F(HitEquivalenceTest, SameRowsInTheSameOrderAsRankingEveryMatch) {
  const struct {
    const char* match;
    std::vector<int64_t> limits;
  } cases[] = {
      {R"("alpha"*)", {1, 2, 3, 7, 20, 50, 200, -1}},  // the hidden rows rank first
      {R"("al"*)", {1, 5, 30, 200}},
      {R"("alpha")", {1, 4, 25, 200}},
      {R"("beta"* "gamma"*)", {1, 3, 10, 200}},
      {"alpha OR zeta", {2, 9, 60, 200, -1}},
      {"NEAR(beta delta)", {1, 6, 200}},
      {R"("alpha beta")", {1, 2, 200}},
      {"zeta NOT alpha", {3, 200}},
      {R"("missingword"*)", {1, 200}},
  };
  const std::pair<std::string_view, std::string_view> statements[] = {
      {SearchQuery::screenStatement, kScreenPlain}, {SearchQuery::assistantStatement, kAssistantPlain}};
  for (const auto& c : cases) {
    for (const int64_t limit : c.limits) {
      for (const auto& [statement, plain] : statements) {
        const auto expected = lines(db->query(plain, {c.match, limit}));
        EXPECT_EQ(lines(SearchQuery::hits(*db, statement, c.match, limit)), expected)
            << c.match << " limit " << limit;
      }
    }
  }
  // The fixture has what the comparison needs: ties on rank, and hidden rows among the best.
  EXPECT_GT(db->scalar("WITH r AS MATERIALIZED (SELECT rank AS r FROM search WHERE search MATCH 'alpha') "
                       "SELECT count(*) - count(DISTINCT r) FROM r"),
            10);
  EXPECT_EQ(
      db->scalar("SELECT d.status IN ('ignored', 'missing', 'duplicate') FROM search s "
                 "JOIN documents d ON d.id = s.doc_id WHERE search MATCH 'alpha' ORDER BY rank LIMIT 1"),
      1);
}

TEST_F(HitEquivalenceTest, AMalformedExpressionFailsAsTheStatementDoes) {
  EXPECT_THROW(db->query(kAssistantPlain, {"alpha AND", 5}), DatabaseError);
  EXPECT_THROW(SearchQuery::hits(*db, SearchQuery::assistantStatement, "alpha AND", 5), DatabaseError);
}

}  // namespace
}  // namespace orvane
