/*
 * Pins down the exact Markdown text made from a reading, then checks that the pipeline writes it
 * beside the record. The direct tests build a record, optional extraction and pages in memory,
 * call header first, and pass the result to english or original, so the title, date and generation
 * line come from one place. The pipeline test instead processes a real text document and looks for
 * the same pieces in the two files on disk.
 */
#include "core/reading/document_markdown.h"

#include <gmock/gmock.h>

#include "tests/core/reading/pipeline_fixture.h"

namespace orvane {
namespace {

using ::testing::HasSubstr;

// Gives a record whose hash is the 16-character id padded with 48 zeros to the 64 hex digits of a
// SHA-256. The filename has to be taken before the path is moved away on the line after it.
RecordFile recordAt(std::string path) {
  RecordFile r;
  r.id = "0123456789abcdef";
  r.sha256 = "0123456789abcdef" + std::string(48, '0');
  r.filename = lastPathComponent(path);
  r.path = std::move(path);
  return r;
}

// The link climbs once per folder name, so four names give four "../". Slashes at either end add
// no step, and an empty folder still climbs once.
TEST(DocumentMarkdown, SourceLinkClimbsOutOfTheRecordFolderAndEncodesThePath) {
  struct Case {
    const char* folder;
    const char* path;
    const char* link;
  };
  // Non-ASCII letters are escaped byte by byte in UTF-8: é becomes %C3%A9. Parentheses are escaped
  // although URLs allow them, because a closing one could end the Markdown link early. Slashes
  // stay, as they separate folders.
  const Case cases[] = {
      {"Orvane/Data/records/0123456789abcdef", "Scans (old)/my scan.pdf",
       "../../../../Scans%20%28old%29/my%20scan.pdf"},
      {"", "a.pdf", "../a.pdf"},
      {"one", "a.pdf", "../a.pdf"},
      {"/abs/two/", "a.pdf", "../../a.pdf"},
      {"x/y", "Lékař/zpráva #1?.pdf", "../../L%C3%A9ka%C5%99/zpr%C3%A1va%20%231%3F.pdf"},
      {"x", "keep/@-._~!$&'*+,;=:/AZaz09", "../keep/@-._~!$&'*+,;=:/AZaz09"},
      {"x", "[a]%b", "../%5Ba%5D%25b"},
  };
  for (const Case& c : cases) EXPECT_EQ(DocumentMarkdown::sourceLink(c.folder, c.path), c.link) << c.path;
}

TEST(DocumentMarkdown, BothReadingsWithHeaderSummaryAndPages) {
  const RecordFile record = recordAt("Scans (old)/my scan.pdf");
  Extraction extraction =
      fixtures::makeExtraction("Discharge report", "Recovered well.\nSee page 2.", "2024-03-05");
  PageFile english = fixtures::makePage(4, "Plain English", "en");
  PageFile unknown = fixtures::makePage(2, "???", std::nullopt);
  // The page numbers 1, 2 and 4 leave a gap that must show up as it is, with no heading for page
  // 3. Only the first page carries a separate English text, so the others fall back to their
  // transcription.
  const std::vector<PageFile> pages = {fixtures::makePage(1, "Správa", "sk", "Report"), unknown, english};
  const auto header = DocumentMarkdown::header(record, extraction, "2025-01-02", "reader-1", "../x");

  EXPECT_EQ(DocumentMarkdown::english(record, pages, header, extraction),
            "# Discharge report (English)\n"
            "\n"
            "- Source document: [`Scans (old)/my scan.pdf`](../x)\n"
            "- SHA-256: `" +
                record.sha256 +
                "`\n"
                "- Document date: 2024-03-05\n"
                "- Generated: 2025-01-02 by reader-1 (machine OCR + translation). Verify important details "
                "against the "
                "original.\n"
                "\n"
                "> Recovered well.\nSee page 2.\n"
                "\n## Page 1\n\nReport\n"
                "\n## Page 2\n\n???\n"
                "\n## Page 4\n\nPlain English\n");
  // The original takes no extraction: it has no summary quote, and its title comes through the
  // header. A page without a language gets "?" in its heading.
  EXPECT_EQ(DocumentMarkdown::original(record, pages, header),
            "# Discharge report\n"
            "\n"
            "- Source document: [`Scans (old)/my scan.pdf`](../x)\n"
            "- SHA-256: `" +
                record.sha256 +
                "`\n"
                "- Document date: 2024-03-05\n"
                "- Generated: 2025-01-02 by reader-1 (machine OCR). Verify important details against the "
                "original.\n"
                "\n## Page 1 (sk)\n\nSpráva\n"
                "\n## Page 2 (?)\n\n???\n"
                "\n## Page 4 (en)\n\nPlain English\n");
}

TEST(DocumentMarkdown, WithoutExtractionOrPages) {
  const RecordFile record = recordAt("a.pdf");
  const auto header = DocumentMarkdown::header(record, std::nullopt, "2025-01-02", "m", "../a.pdf");
  EXPECT_EQ(header.title, "a.pdf");
  EXPECT_EQ(header.date, "unknown");
  // Ending right after the generation line proves that neither an empty quote nor a page section
  // follows it.
  const std::string english = DocumentMarkdown::english(record, {}, header, std::nullopt);
  EXPECT_TRUE(english.ends_with("against the original.\n")) << english;
  EXPECT_EQ(english.find('>'), std::string::npos);

  // An extraction without a date or summary: "unknown", and a quote line holding only "> ".
  const Extraction undated = fixtures::makeExtraction("Letter");
  const auto h = DocumentMarkdown::header(record, undated, "2025-01-02", "m", "../a.pdf");
  EXPECT_EQ(h.date, "unknown");
  EXPECT_TRUE(DocumentMarkdown::english(record, {}, h, undated).ends_with("original.\n\n> \n"));
}

// The expected link climbs four levels, so it also checks how deep the record folder lies below
// the library root.
TEST_F(PipelineTest, MarkdownIsWrittenBesideTheRecordFiles) {
  const std::string id = lib.addDocument("Scans (old)/my scan.txt", "Správa");
  process(id);
  const std::string english = readRecordFile(id, "document.en.md");
  EXPECT_THAT(
      english,
      HasSubstr(
          "- Source document: [`Scans (old)/my scan.txt`](../../../../Scans%20%28old%29/my%20scan.txt)\n"));
  EXPECT_THAT(english, HasSubstr("- Document date: 2024-03-05\n"));
  EXPECT_THAT(english, HasSubstr(" by gpt-6.2-astra (machine OCR + translation)"));
  EXPECT_THAT(english, HasSubstr("\n> Routine labs.\n"));
  EXPECT_THAT(readRecordFile(id, "document.md"), HasSubstr("## Page 1 (sk)\n\nSpráva\n"));
}

}  // namespace
}  // namespace orvane
