// Reading a whole generated records folder the way the application does: scan, page counts, the
// waiting list, then every waiting document, against the local fake API.

#include <gmock/gmock.h>

#include <map>

#include "core/pdf/render_error.h"
#include "core/platform/child_process.h"
#include "tests/core/reading/pipeline_fixture.h"
#include "tests/support/image_builder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Collects six bits per character and emits a byte whenever eight are ready. For "TW" the values
// 19 and 22 make 1238 in twelve bits; shifted right by four that is 77, the letter M. Padding and
// other foreign characters are skipped, and bits left over at the end are dropped.
std::string base64Decode(std::string_view text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      continue;
    // Old bits run off the top of the unsigned buffer without harm, since fewer than eight pending
    // bits are ever needed from before.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// The file name a page request names in its instructions.
std::string requestedFile(const RecordedRequest& r) {
  const std::string instructions = r.json["instructions"];
  const std::string open = "<filename>";
  const std::size_t from = instructions.find(open) + open.size();
  return instructions.substr(from, instructions.find("</filename>", from) - from);
}

// One page request as the fake API received it, reduced to what the checks compare.
struct SentPage {
  std::string file;
  int page = 0;
  nlohmann::json content;
};

class LibraryReadingTest : public PipelineTest {
 protected:
  // Lies beside the library root, so the unencrypted PDF kept here is not picked up by the scan
  // and counted as a document.
  fs::path scratch(const std::string& name) const { return lib.root().parent_path() / name; }

  // The folder is created here because no plain file is written to Bank that would have made it.
  void encrypt(const fs::path& plain, const std::string& rel, const std::string& password) {
    fs::create_directories((lib.root() / rel).parent_path());
    fixtures::encryptPdf(plain, lib.root() / rel, password);
  }

  // Writes eight documents: seven that can be read with the saved password, and one that stays
  // locked. lib.write is called with empty content for its path, and the builder then fills that
  // file.
  void buildLibrary() {
    fixtures::PdfBuilder textLayer;
    // One page has a text layer long enough to be sent with the picture, the other only a single
    // word, so both sides of that choice occur in one file.
    textLayer.addPage({.lines = {"Hematology report of the patient, page one of two", "Hemoglobin 135 g/L"}});
    textLayer.addPage({.lines = {"Short"}});
    textLayer.write(lib.write("Labs/text-layer.pdf", ""));

    fixtures::PdfBuilder scan;
    scan.addPage(
        {.width = 300, .height = 400, .image = fixtures::PdfBuilder::Image::solid(30, 40, 230, 230, 220)});
    scan.write(lib.write("Scans/scan.pdf", ""));

    fixtures::PdfBuilder rotated;
    rotated.addPage({.rotate = 90, .lines = {"Printed sideways"}});
    rotated.write(lib.write("Scans/rotated.pdf", ""));

    fixtures::PdfBuilder secret;
    // The same page is encrypted twice under different passwords, so only the saved password can
    // explain why one copy opens and the other does not.
    secret.addPage({.width = 200, .height = 100, .lines = {"Account 1234"}});
    secret.write(scratch("plain.pdf"));
    encrypt(scratch("plain.pdf"), "Bank/statement.pdf", "hunter2");
    encrypt(scratch("plain.pdf"), "Bank/unknown.pdf", "not-saved");

    fixtures::ImageSpec fax;
    fax.frames = {{250, 250, 250, 255}, {20, 20, 20, 255}};
    fixtures::writeImage(lib.write("Photos/fax.tif", ""), fax);

    // "Žluťoučký kůň" in Windows-1250.
    lib.write("Notes/note.txt", "\x8Elu\x9Dou\xE8k\xFD k\xF9\xF2\n");

    // The Markdown is only the source for pandoc and is removed afterwards; left in place, it
    // could be scanned as one more document and upset the count of seven.
    lib.write("Letters/letter.md", "# Prepúšťacia správa\n\nKontrola o 3 mesiace.\n");
    // ASSERT_TRUE returns from the function when it fails, so buildLibrary has to return void.
    ASSERT_TRUE(platform::runChildProcess({"pandoc", "--from=markdown", "--to=docx",
                                           "--output=" + (lib.root() / "Letters/letter.docx").string(),
                                           (lib.root() / "Letters/letter.md").string()})
                    .succeeded());
    fs::remove(lib.root() / "Letters/letter.md");
  }

  std::string idOf(const std::string& rel) {
    return lib.value("SELECT id FROM documents WHERE path = ?", {rel});
  }

  // Groups the page requests by bare file name, which works because no two documents in this
  // library share one. Requests that ask for no page, such as the extraction, are left out of the
  // map but still checked for store being false. Pages are listed in the order of arrival, which
  // need not be page order when several are sent at once.
  std::map<std::string, std::vector<SentPage>> pagesSent() const {
    std::map<std::string, std::vector<SentPage>> sent;
    for (const RecordedRequest& r : fake.requests()) {
      EXPECT_EQ(r.json["store"], false) << r.body.substr(0, 200);
      if (const auto ask = pageAsk(r))
        sent[requestedFile(r)].push_back({requestedFile(r), ask->page, contentOf(r)});
    }
    return sent;
  }
};

TEST_F(LibraryReadingTest, EveryKindOfDocumentIsReadAndRecorded) {
  buildLibrary();
  settings.pdfPasswords = {"hunter2"};
  settings.concurrency = 4;

  // The order matters: the scan creates the rows, the page count then tries to open the files and
  // marks the one without a known password as locked, and only after that does the waiting list
  // leave it out.
  lib.library().scan();
  Pipeline reader = pipeline();
  reader.refreshPageCounts();
  const std::string unknown = idOf("Bank/unknown.pdf");
  EXPECT_EQ(lib.record(unknown).status, DocumentStatus::locked);

  const std::vector<std::string> waiting = reader.pendingIDs();
  // Eight documents were written and one is locked, which leaves seven.
  ASSERT_EQ(waiting.size(), 7u);
  EXPECT_THAT(waiting, Not(::testing::Contains(unknown)));
  for (const std::string& id : waiting) process(id);

  // Documents, page counts and record files.
  const std::map<std::string, int> expectedPages = {
      {"Labs/text-layer.pdf", 2}, {"Scans/scan.pdf", 1}, {"Scans/rotated.pdf", 1},  {"Bank/statement.pdf", 1},
      {"Photos/fax.tif", 2},      {"Notes/note.txt", 1}, {"Letters/letter.docx", 1}};
  for (const auto& [rel, pages] : expectedPages) {
    SCOPED_TRACE(rel);
    const std::string id = idOf(rel);
    const RecordFile record = lib.record(id);
    EXPECT_EQ(record.status, DocumentStatus::processed);
    EXPECT_EQ(record.pageCount, pages);
    // Usage is summed over one request per page and one extraction per document, so the two-frame
    // fax must show 2 * kPageIn + kExtractIn.
    EXPECT_EQ(record.processing->inputTokens, pages * kPageIn + kExtractIn);
    EXPECT_EQ(record.processing->outputTokens, pages * kPageOut + kExtractOut);
    EXPECT_EQ(lib.library().loadPages(id).size(), static_cast<std::size_t>(pages));
    EXPECT_TRUE(lib.library().loadExtraction(id));
    EXPECT_THAT(readRecordFile(id, "document.en.md"), HasSubstr("# Blood tests (English)"));
    EXPECT_THAT(readRecordFile(id, "document.md"), HasSubstr("## Page 1 ("));
    EXPECT_EQ(dbValue("SELECT status FROM documents WHERE id = ?", id), "processed");
    EXPECT_EQ(dbValue("SELECT title FROM documents WHERE id = ?", id), "Blood tests");
    EXPECT_EQ(dbValue("SELECT doc_date FROM documents WHERE id = ?", id), "2024-03-05");
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM pages WHERE doc_id = ?", {id}), pages);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM observations WHERE doc_id = ?", {id}), 1);
  }
  // The Windows-1250 bytes must arrive as UTF-8 with their final newline kept. The source "text"
  // tells that the transcription was taken from the file, where a picture page has "vision".
  EXPECT_EQ(lib.library().loadPages(idOf("Notes/note.txt"))[0].transcription, "Žluťoučký kůň\n");
  EXPECT_EQ(lib.library().loadPages(idOf("Notes/note.txt"))[0].source, "text");
  EXPECT_THAT(lib.library().loadPages(idOf("Letters/letter.docx"))[0].transcription,
              HasSubstr("Kontrola o 3 mesiace."));
  EXPECT_EQ(lib.library().loadPages(idOf("Photos/fax.tif"))[1].source, "vision");

  // The locked document is read only when asked directly, and then stays locked.
  EXPECT_THROW(process(unknown), RenderError);
  // The failed attempt must leave the status at locked, not turn it into a general failure, and
  // store the sentence that asks for the password.
  EXPECT_EQ(lib.record(unknown).status, DocumentStatus::locked);
  EXPECT_EQ(dbValue("SELECT status_detail FROM documents WHERE id = ?", unknown),
            RenderError::locked("unknown.pdf").what());

  // What was sent: a text part before every picture, pictures no larger than 2048 pixels, the text
  // layer only where it is long enough, text files as text.
  const auto sent = pagesSent();
  // The locked document is absent from the map because its reading failed before any page was
  // sent.
  EXPECT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent.count("unknown.pdf"), 0u);
  for (const auto& [file, pages] : sent) {
    for (const SentPage& page : pages) {
      SCOPED_TRACE(file + " page " + std::to_string(page.page));
      ASSERT_GE(page.content.size(), 1u);
      EXPECT_EQ(page.content[0]["type"], "input_text");
      // These two kinds have no picture, so the single text part must carry the document itself.
      if (file == "note.txt" || file == "letter.docx") {
        EXPECT_EQ(page.content.size(), 1u);
        EXPECT_THAT(page.content[0]["text"].get<std::string>(), HasSubstr("<document_text>\n"));
        continue;
      }
      ASSERT_EQ(page.content.size(), 2u);
      EXPECT_EQ(page.content[1]["type"], "input_image");
      const std::string url = page.content[1]["image_url"];
      ASSERT_TRUE(url.starts_with("data:image/jpeg;base64,"));
      // The prefix "data:image/jpeg;base64," is 23 characters long, so the encoded picture starts
      // at that offset.
      const fixtures::DecodedImage image = fixtures::decodeImage(base64Decode(url.substr(23)));
      EXPECT_LE(std::max(image.width, image.height), 2048);
      if (file == "rotated.pdf") {
        // A 612 x 792 page turned by a quarter has its 792 side across: that becomes 2048, and 612
        // * 2048 / 792 is about 1582.5. One pixel of slack covers the rounding.
        EXPECT_EQ(image.width, 2048);
        EXPECT_NEAR(image.height, 1583, 1);
      }
      if (file == "text-layer.pdf" && page.page == 1) {
        EXPECT_EQ(image.height, 2048);
        EXPECT_THAT(page.content[0]["text"].get<std::string>(),
                    HasSubstr("<pdf_text_layer>\nHematology report of the patient"));
      } else {
        // Also covers the pages that do have a text layer, but a short one such as "Short" or
        // "Account 1234": it must not be sent at all.
        EXPECT_EQ(page.content[0]["text"], "Transcribe and translate this page.");
      }
    }
  }
  // The blank line before the closing tag is the file's own final newline followed by the one the
  // prompt adds.
  EXPECT_THAT(sent.at("note.txt")[0].content[0]["text"].get<std::string>(),
              HasSubstr("<document_text>\nŽluťoučký kůň\n\n</document_text>"));
  EXPECT_EQ(sent.at("fax.tif").size(), 2u);

  // A second pass finds nothing waiting and sends nothing.
  const std::size_t requests = fake.requestCount();
  // The same reader is asked again, so its list has to reflect what was processed meanwhile and
  // not the list it gave before.
  for (const std::string& id : reader.pendingIDs()) process(id);
  EXPECT_EQ(fake.requestCount(), requests);
}

}  // namespace
}  // namespace orvane
