// The search tool with its fallbacks and the page reader.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text/utf8.h"
#include "tests/core/assistant/assistant_fixture.h"

namespace orvane::fixtures {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Compared as the whole answer, so a change to the tool's wording has to be made here too. It is
// what a search gives when neither the query nor its fallbacks find a page.
constexpr std::string_view kNoMatches = "No matches. Try other words, Slovak terms, or prefixes with *.";

// Two documents the search may show and three it must hide. Document 2 has a page numbered 2 and
// no page 1, so the page named in a hit has to come from the stored number, not from a count.
class SearchToolTest : public AssistantTest {
 protected:
  void SetUp() override {
    records.document({.id = documentId(1), .title = "Shoulder exam", .date = "2023-05-02"});
    // The line break between the Slovak words comes back as a space in the expected hit, which
    // keeps the excerpt on one line.
    records.page(documentId(1), 1, "bolest ramena\nvpravo", "right shoulder pain");
    records.document(
        {.id = documentId(2), .title = "Sister's note", .date = std::nullopt, .aboutOther = "Jana"});
    records.page(documentId(2), 2, "kolena", "knee swelling");
    // The ids go on at 11, 12 and 13, clear of documents 1 and 2. Their pages hold both words of
    // the later "hidden OR shoulder" query, so they would be hits if their status were ignored.
    int n = 10;
    for (const std::string status : {"missing", "ignored", "duplicate"}) {
      const std::string id = documentId(++n);
      records.document({.id = id, .title = "Hidden " + status, .status = status});
      records.page(id, 1, "shoulder hidden", std::nullopt, "en");
    }
  }
};

// Document 1 is found in its original text and marked sk, document 2 in its translation and marked
// en: the language shown is that of the text that matched.
TEST_F(SearchToolTest, WritesOneBlockPerHit) {
  EXPECT_EQ(tools().search("ramena", 20),
            "doc_id=" + documentId(1) +
                " | date=2023-05-02 | Shoulder exam | page=1 | lang=sk\n  bolest [ramena] vpravo");
  EXPECT_EQ(
      tools().search("knee", 20),
      "doc_id=" + documentId(2) +
          " | date=? | ANOTHER PERSON'S RECORD (not the user's) | Sister's note | page=2 | lang=en\n  [knee] "
          "swelling");
}

TEST_F(SearchToolTest, FallsBackFromTheModelsSyntaxToPrefixes) {
  // FTS5 syntax works as written.
  EXPECT_THAT(tools().search("knee OR ramena", 20), HasSubstr("[knee]"));
  EXPECT_THAT(tools().search("knee OR ramena", 20), HasSubstr("[ramena]"));
  // An unbalanced quote fails as FTS5 and is searched as prefixes of every word.
  EXPECT_THAT(tools().search("\"shoul pai", 20), HasSubstr("[shoulder] [pain]"));
  // Only one of two words occurs: any word as a prefix.
  EXPECT_THAT(tools().search("shoulder elephant", 20), HasSubstr("doc_id=" + documentId(1)));
  // No fallback finds this word either. Blank input and a lone pair of quotes end with the same
  // message instead of an error.
  EXPECT_EQ(tools().search("elephant", 20), kNoMatches);
  EXPECT_EQ(tools().search("   ", 20), kNoMatches);
  EXPECT_EQ(tools().search("\"\"", 20), kNoMatches);
}

TEST_F(SearchToolTest, LeavesOutDocumentsThatAreNotTheOwnersData) {
  const std::string result = tools().search("hidden OR shoulder", 50);
  EXPECT_THAT(result, Not(HasSubstr("Hidden")));
  // Without this check an empty result would satisfy the one above.
  EXPECT_THAT(result, HasSubstr("Shoulder exam"));
}

class ReadPagesTest : public AssistantTest {};

TEST_F(ReadPagesTest, ListsRequestedPagesOnceInPageOrder) {
  // The document counts 3 pages but pages 1 and 3 alone are stored: the header repeats the
  // document's count, and page 2 is left out of the text.
  records.document({.id = documentId(1), .title = "Discharge", .path = "Scans/d.pdf", .pageCount = 3});
  records.page(documentId(1), 1, "prva", "first");
  records.page(documentId(1), 3, "Third in English", std::nullopt, "en");
  const std::string header =
      "Document " + documentId(1) + ": Discharge \u2014 Scans/d.pdf \u2014 date 2024-03-12 \u2014 3 pages\n";
  // Asked for as 3 then 1, printed as 1 then 3. Page 3 has no translation but is itself English,
  // so its original text serves.
  EXPECT_EQ(tools().readPages(documentId(1), {3, 1}, "en"),
            header +
                "\n=== Page 1 (original language: sk) ===\nfirst\n"
                "\n=== Page 3 (original language: en) ===\nThird in English\n");
  EXPECT_EQ(tools().readPages(documentId(1), {1, 1}, "original"),
            header + "\n=== Page 1 (original language: sk) ===\nprva\n");
  // An empty list means the stored pages. The [English] and [Original] labels appear where there
  // are two texts; page 3 has one and goes without.
  EXPECT_EQ(tools().readPages(documentId(1), {}, "both"),
            header +
                "\n=== Page 1 (original language: sk) ===\n[English]\nfirst\n\n[Original]\nprva\n"
                "\n=== Page 3 (original language: en) ===\nThird in English\n");
  // A language the tool does not know is read as "en".
  EXPECT_EQ(tools().readPages(documentId(1), {1}, "klingon"),
            header + "\n=== Page 1 (original language: sk) ===\nfirst\n");
  EXPECT_EQ(tools().readPages(documentId(1), {7}, "en"),
            header + "(This document has not been transcribed yet.)");
}

TEST_F(ReadPagesTest, MarksAnotherPersonsRecordAndUntranscribedDocuments) {
  records.document({.id = documentId(2),
                    .title = std::nullopt,
                    .date = std::nullopt,
                    .aboutOther = "Peter",
                    .path = "Mail/x.txt",
                    .pageCount = std::nullopt});
  // The missing title leaves nothing between the colon and the dash, hence two spaces there; the
  // missing page count reads as 0.
  EXPECT_EQ(tools().readPages(documentId(2), {}, "en"),
            "Document " + documentId(2) +
                ":  \u2014 Mail/x.txt \u2014 date ? \u2014 0 pages\n"
                "NOTE: this document is ANOTHER PERSON'S record, not the user's (Peter). Do not present "
                "anything in "
                "it as the user's own health information.\n"
                "(This document has not been transcribed yet.)");
  EXPECT_EQ(tools().readPages("0123", {}, "en"), "No document with id 0123.");
}

TEST_F(ReadPagesTest, StopsAfterThePageThatPassesTheSizeLimit) {
  records.document({.id = documentId(3), .pageCount = 100});
  // Fourteen pages hold 28,000 characters of text and fifteen 30,000, headers aside; the limit is
  // passed in the fifteenth.
  for (int page = 1; page <= 100; ++page)
    records.page(documentId(3), page, std::string(2'000, 'a' + page % 26));
  const std::string result = tools().readPages(documentId(3), {}, "original");
  EXPECT_THAT(result, EndsWith("\n\u2026 (truncated; request specific pages)\n"));
  EXPECT_THAT(result, HasSubstr("=== Page 15 "));
  EXPECT_THAT(result, Not(HasSubstr("=== Page 16 ")));
}

// Through the dispatcher a read ends with its own note within the cap of every tool's output:
// pages of 2,000 characters in both languages, a page longer than the cap, and pages whose
// crossing page fits whole as before.
TEST_F(ReadPagesTest, EndsWithItsOwnNoteWithinTheOutputCap) {
  records.document({.id = documentId(4), .pageCount = 100});
  for (int page = 1; page <= 100; ++page)
    records.page(documentId(4), page, std::string(2'000, 'a' + page % 26),
                 std::string(2'000, 'A' + page % 26));
  records.document({.id = documentId(5), .pageCount = 2});
  records.page(documentId(5), 1, std::string(50'000, 'x'), std::nullopt, "en");
  records.page(documentId(5), 2, "second", std::nullopt, "en");
  // With both languages a page holds 4,000 characters, so eight reach 32,000 before headers and
  // the read has to end inside page 8. The 50,000 characters of document 5 pass the cap within
  // page 1, and its second page is not begun.
  const struct {
    std::string id;
    std::string language;
    int last;  // the page the read ends in
  } cases[] = {{documentId(4), "both", 8}, {documentId(5), "en", 1}, {documentId(4), "original", 15}};
  for (const auto& c : cases) {
    // Run by name with JSON arguments, because the dispatcher is where the general cap on output
    // is applied.
    const std::string result = tools()
                                   .run("read_pages", nlohmann::json{{"doc_id", c.id},
                                                                     {"pages", nlohmann::json::array()},
                                                                     {"language", c.language}}
                                                          .dump())
                                   .text;
    const std::string where = c.id + " " + c.language;
    EXPECT_THAT(result, EndsWith("\n\u2026 (truncated; request specific pages)\n")) << where;
    // This is how the general cap's note begins; its absence shows that the read shortened itself
    // and was not cut afterwards.
    EXPECT_THAT(result, Not(HasSubstr("(output cut: "))) << where;
    EXPECT_LE(text::characterCount(result), ChatTools::outputCharacters) << where;
    EXPECT_THAT(result, HasSubstr("=== Page " + std::to_string(c.last) + " ")) << where;
    EXPECT_THAT(result, Not(HasSubstr("=== Page " + std::to_string(c.last + 1) + " "))) << where;
  }
}

}  // namespace
}  // namespace orvane::fixtures
