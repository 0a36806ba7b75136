// The core's rank of full-text matches against FTS5's own bm25(): the same value for every matching
// row, bit for bit, whether a row's length comes from the connection's copy of every length, from
// the cursor walking the lengths table, from a new search in it, or from FTS5 when the table keeps
// no lengths; and still after the rows change, through another connection or the same one.

#include "core/store/full_text_rank.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "core/store/database.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

struct RankCase {
  const char* name;
  const char* match;
};

void PrintTo(const RankCase& c, std::ostream* os) {
  *os << c.name;
}

// Texts of uneven lengths from a small vocabulary, so that frequencies and lengths vary and many
// rows tie; some rows deleted, so the lengths table has gaps the cursor must step over.
void fill(Database& db, bool withLengths) {
  db.execute(std::string("CREATE VIRTUAL TABLE search USING fts5(doc_id UNINDEXED, page UNINDEXED, "
                         "lang UNINDEXED, text, tokenize = 'unicode61 remove_diacritics 2'") +
             (withLengths ? ");" : ", columnsize = 0);"));
  const char* words[] = {"cholesterol", "chol",    "knee",   "pain", "krvný",
                         "tlak",        "glucose", "kidney", "a",    "b"};
  std::mt19937 random(3);
  db.transaction([&] {
    for (int row = 0; row < 300; ++row) {
      std::string text;
      // Mostly one length, so equal scores are common; every seventh row much longer.
      const int length = row % 7 == 0 ? 40 + static_cast<int>(random() % 30) : 12;
      for (int i = 0; i < length; ++i) text += std::string(words[random() % 10]) + " ";
      if (row % 25 == 3) text += "ferritin";
      db.run("INSERT INTO search(doc_id, page, lang, text) VALUES (?, ?, 'en', ?)",
             {"d" + std::to_string(row / 3), std::int64_t(row % 3), text});
    }
    db.run("DELETE FROM search WHERE rowid % 11 = 0 OR rowid BETWEEN 120 AND 160");
  });
}

// How many of the matching rows rank differently from bm25() (0 when every one is the same).
std::int64_t differences(Database& db, const std::string& match) {
  const auto rows = db.query(
      "SELECT count(*) AS n, sum(ours IS NOT theirs) AS differ FROM (SELECT orvane_bm25(search) AS ours, "
      "bm25(search) AS theirs FROM search WHERE search MATCH ? LIMIT -1)",
      {match});
  EXPECT_GT(rows.at(0).int64("n").value_or(0), 0) << match;
  return rows.at(0).int64("differ").value_or(-1);
}

class FullTextRankTest : public testing::TestWithParam<RankCase> {
 protected:
  void check(bool withLengths) {
    auto db = Database::open(":memory:", false);
    fill(*db, withLengths);
    const std::string match = GetParam().match;
    // Every matching row: the same value as bm25(), with and without column weights.
    const auto rows = db->query(
        "SELECT count(*) AS n, sum(ours IS NOT theirs) AS plain, sum(oursWeighted IS NOT theirsWeighted) "
        "AS weighted FROM (SELECT orvane_bm25(search) AS ours, bm25(search) AS theirs, "
        "orvane_bm25(search, 0.5, 1, 2, 3.25) AS oursWeighted, bm25(search, 0.5, 1, 2, 3.25) AS "
        "theirsWeighted FROM search WHERE search MATCH ? LIMIT -1)",
        {match});
    EXPECT_GT(rows.at(0).int64("n").value_or(0), 0);
    EXPECT_EQ(rows.at(0).int64("plain").value_or(0), 0);
    EXPECT_EQ(rows.at(0).int64("weighted").value_or(0), 0);
    // Ordered by rank, ties in the same order too.
    const auto order = [&](const char* rank) {
      std::vector<std::int64_t> ids;
      for (const Row& row : db->query(
               std::string("SELECT rowid AS id FROM search WHERE search MATCH ? ") + rank + " ORDER BY rank",
               {match}))
        ids.push_back(*row.int64("id"));
      return ids;
    };
    EXPECT_EQ(order("AND rank MATCH 'orvane_bm25()'"), order(""));
  }
};

TEST_P(FullTextRankTest, SameAsBm25) {
  check(true);
}

TEST_P(FullTextRankTest, SameAsBm25WithoutStoredLengths) {
  check(false);
}

// A common prefix ranks with the reader's copy of every length; each change of the rows, committed
// by another connection or still open on the same one, must give the lengths as they now are.
TEST(FullTextRankLengths, FollowChanges) {
  fixtures::TempFolder temp;
  const auto path = temp / "search.sqlite";
  auto writer = Database::open(path, false);
  fill(*writer, true);
  auto reader = Database::open(path, true);
  const std::string common = R"("ch"*)";
  EXPECT_EQ(differences(*reader, common), 0);
  EXPECT_EQ(differences(*reader, R"("ferritin")"), 0);

  const char* changes[] = {
      "UPDATE search SET text = text || ' chol chol knee' WHERE rowid % 3 = 0",
      "DELETE FROM search WHERE rowid % 5 = 1",
      "INSERT INTO search(doc_id, page, lang, text) SELECT doc_id, page + 10, lang, text || ' a b' FROM "
      "search "
      "WHERE rowid % 4 = 2",
  };
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    writer->run(change);
    EXPECT_EQ(differences(*reader, common), 0);
    // The connection that writes: its copy, then its own uncommitted change, then the commit.
    EXPECT_EQ(differences(*writer, common), 0);
    writer->transaction([&] {
      writer->run("UPDATE search SET text = text || ' cholesterol' WHERE rowid % 7 = 3");
      EXPECT_EQ(differences(*writer, common), 0);
    });
    EXPECT_EQ(differences(*writer, common), 0);
    // A read transaction keeps one state of the rows for both of its statements.
    reader->execute("BEGIN;");
    EXPECT_EQ(differences(*reader, common), 0);
    EXPECT_EQ(differences(*reader, R"("knee"* "pain"*)"), 0);
    reader->execute("COMMIT;");
  }
}

// The rowid test of a statement that picks some of a query's matches: any order of the list, signs,
// and a list with nothing in it.
TEST(FullTextRankAmong, FindsListedIntegers) {
  auto db = Database::open(":memory:", false);
  struct Case {
    std::int64_t id;
    const char* ids;
    std::int64_t expected;
  };
  const Case cases[] = {
      {3, "1,3,5", 1}, {4, "1,3,5", 0}, {5, "9,1,5", 1}, {-2, "-2,7", 1},
      {2, "-2,7", 0},  {7, "", 0},      {1, "x,1", 1},   {123456789012, "1,123456789012", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ids) + " / " + std::to_string(c.id));
    EXPECT_EQ(db->scalar("SELECT orvane_among(?, ?)", {c.id, std::string(c.ids)}), c.expected);
  }
  // Read once per statement, for every row of it.
  EXPECT_EQ(db->scalar("WITH n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < 50) "
                       "SELECT count(*) FROM n WHERE orvane_among(v, '7,49,50,51')"),
            3);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, FullTextRankTest,
    testing::Values(RankCase{"common prefix, matches close together", R"("ch"*)"},
                    RankCase{"one letter", R"("a"*)"}, RankCase{"two words", R"("knee"* "pain"*)"},
                    RankCase{"accents folded", R"("krvny"*)"},
                    RankCase{"rare word, matches far apart", R"("ferritin")"},
                    RankCase{"five words", R"("cholesterol" "kidney" "tlak" "glucose" "b")"},
                    RankCase{"either word", R"("kidney" OR "tlak")"}, RankCase{"not", R"("knee" NOT "pain")"},
                    RankCase{"near", R"(NEAR("knee" "pain", 2))"}, RankCase{"phrase", R"("knee pain")"}),
    [](const testing::TestParamInfo<RankCase>& info) {
      std::string name;
      for (const char* c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

}  // namespace
}  // namespace orvane
