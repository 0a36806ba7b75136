/*
 * Runs the reading pipeline over small documents against a fake OpenAI server and checks what a
 * run leaves behind: page files, the extraction, the record, the database row, the Markdown files,
 * the progress lines and the requests sent. A typical test adds a document to the fixture's
 * library, plants page files or an extraction if needed, scripts the server's replies, runs the
 * pipeline and reads the results back. The library, server, settings and progress list belong to
 * the fixture and carry over between runs within a test, so a second run sees the files and
 * request history of the first. Some table-driven tests therefore build a fresh library and server
 * for each case, so that request counts and leftover files start from nothing.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "core/pdf/render_error.h"
#include "tests/core/reading/pipeline_fixture.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Keeps the order of the list it is given, so an ElementsAre check on the result pins the order of
// the loaded pages as well as their numbers.
std::vector<std::int64_t> pageNumbers(const std::vector<PageFile>& pages) {
  std::vector<std::int64_t> numbers;
  for (const PageFile& p : pages) numbers.push_back(p.page);
  return numbers;
}

TEST_F(PipelineTest, NothingHappensWithoutARecordOrForAnUnsupportedFile) {
  const std::string sheet = lib.addDocument("Sheets/values.xlsx", "not read");
  // The first id was never added to the library, the second belongs to a file of an unsupported
  // type. Both runs must end without an error text, so a caller can pass such ids without handling
  // a failure.
  for (const std::string& id : {std::string("0123456789abcdef"), sheet}) {
    EXPECT_EQ(processError(id), "") << id;
  }
  EXPECT_EQ(fake.requestCount(), 0u);
  // No progress line at all means the run ends before the "preparing pages" message that a normal
  // run starts with.
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(lib.record(sheet).status, DocumentStatus::unsupported);
  EXPECT_FALSE(fs::exists(recordFolder(sheet) / "pages"));
}

TEST_F(PipelineTest, MissingKeyLeavesTheRecordUntouched) {
  const std::string id = lib.addDocument("Notes/a.txt", "text");
  // The whole text of the record file is compared afterwards, so a change of status or any other
  // field during the refused runs would show.
  const std::string before = readRecordFile(id, "record.json");
  // An unset key and an empty one must be refused alike, and before the document is touched.
  for (const std::optional<std::string>& key :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    settings.openaiAPIKey = key;
    try {
      process(id);
      // Without this line a run that throws nothing would skip the catch block and the test would
      // pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const OpenAIError& e) {
      EXPECT_EQ(e.kind(), OpenAIError::Kind::missingKey);
    }
  }
  EXPECT_EQ(readRecordFile(id, "record.json"), before);
  EXPECT_EQ(fake.requestCount(), 0u);
}

TEST_F(PipelineTest, ReadsAWholeDocumentAndRecordsWhatItDid) {
  const std::string id = addSmallPdf("Labs/blood.pdf", 2);
  process(id);

  EXPECT_THAT(requestedPages(), ElementsAre(1, 2));
  ASSERT_EQ(extractions().size(), 1u);
  const std::vector<PageFile> pages = lib.library().loadPages(id);
  // This has to be an ASSERT because the lines below index the second element.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].page, 2);
  EXPECT_EQ(pages[1].source, "vision");
  EXPECT_EQ(pages[1].transcription, "Strana 2");
  EXPECT_EQ(pages[1].translationEn, "Page 2");
  EXPECT_EQ(pages[1].model, "gpt-6.2-astra");
  EXPECT_EQ(lib.library().loadExtraction(id)->title, "Blood tests");

  // The record is read back after the run, so these checks see what was stored and not what the
  // pipeline held in memory.
  const RecordFile record = lib.record(id);
  EXPECT_EQ(record.status, DocumentStatus::processed);
  EXPECT_FALSE(record.statusDetail);
  EXPECT_EQ(record.pageCount, 2);
  ASSERT_TRUE(record.processing);
  EXPECT_EQ(record.processing->ocrModel, "gpt-6.2-astra");
  EXPECT_EQ(record.processing->extractionModel, "gpt-6.2-sol");
  // The tokens of a run are the sum over its requests: two page requests and one extraction. The
  // last progress line below shows the same sums as 1200 in and 70 out.
  EXPECT_EQ(record.processing->inputTokens, 2 * kPageIn + kExtractIn);
  EXPECT_EQ(record.processing->outputTokens, 2 * kPageOut + kExtractOut);
  EXPECT_TRUE(record.processing->processedAt);

  // Status and title are checked in the database as well as in the files, since the pipeline keeps
  // both and they must agree after a run.
  EXPECT_EQ(dbValue("SELECT status FROM documents WHERE id = ?", id), "processed");
  EXPECT_EQ(dbValue("SELECT title FROM documents WHERE id = ?", id), "Blood tests");
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM pages WHERE doc_id = ?", {id}), 2);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM observations WHERE doc_id = ?", {id}), 1);
  // The English rendering takes the translation and a plain heading, while the other one takes the
  // transcription and puts the page's language in the heading.
  EXPECT_THAT(readRecordFile(id, "document.en.md"), HasSubstr("## Page 2\n\nPage 2\n"));
  EXPECT_THAT(readRecordFile(id, "document.md"), HasSubstr("## Page 2 (sk)\n\nStrana 2\n"));

  EXPECT_THAT(progress,
              ElementsAre("blood.pdf: preparing pages", "blood.pdf: transcribed page 1/2",
                          "blood.pdf: transcribed page 2/2", "blood.pdf: extracting dates, labs, diagnoses",
                          "blood.pdf: done (1200 in / 70 out tokens)"));
}

TEST_F(PipelineTest, OnlyPagesWithoutAPageFileAreRead) {
  const std::string id = addSmallPdf("Labs/five.pdf", 5);
  // The kept pages leave gaps at 3 and 5, so the pipeline has to look at each page number.
  // Counting three files and going on from page 4 would ask for 4 and 5 instead.
  for (int n : {1, 2, 4}) lib.writePage(id, fixtures::makePage(n, "kept " + std::to_string(n)));
  process(id);

  EXPECT_THAT(requestedPages(), ElementsAre(3, 5));
  // The number in the progress line counts pages that are done and is not the number of the page
  // just read: three kept pages plus the first new one give 4/5, although the page read was 3 or
  // 5.
  EXPECT_EQ(progress[1], "five.pdf: transcribed page 4/5");
  // Every page request says which page of how many it is.
  for (const RecordedRequest& r : fake.requests())
    if (const auto ask = pageAsk(r)) {
      EXPECT_EQ(ask->total, 5);
    }
  // A kept page must come through the run unchanged, and the extraction input has to contain kept
  // pages next to the newly read ones.
  EXPECT_EQ(lib.library().loadPages(id)[0].transcription, "kept 1");
  EXPECT_THAT(contentOf(extractions()[0])[0]["text"].get<std::string>(), HasSubstr("kept 4"));
}

TEST_F(PipelineTest, AFullyReadDocumentMakesNoRequest) {
  const std::string id = lib.addDocument("Notes/visit.txt", "Kontrola");
  lib.writePage(id, fixtures::makePage(1, "Kontrola", "sk", "Check-up"));
  // Written after the page file on purpose: an extraction older than its pages is not trusted and
  // would be requested again, as the test of the failed forced run shows.
  lib.writeExtraction(id, fixtures::makeExtraction("Check-up", "Seen."));
  // An earlier run with its own model name, token counts and time is planted here, so the checks
  // can tell which fields a run replaces and which it adds to.
  lib.editRecord(id, [](RecordFile& r) {
    ProcessingInfo info;
    info.ocrModel = "older-model";
    info.inputTokens = 7;
    info.outputTokens = 3;
    info.processedAt = Timestamp(std::chrono::seconds(1'600'000'000));
    r.processing = info;
  });
  process(id);

  EXPECT_EQ(fake.requestCount(), 0u);
  const RecordFile record = lib.record(id);
  EXPECT_EQ(record.status, DocumentStatus::processed);
  // The model name and the time are renewed even though nothing was sent, but the token counts add
  // up over runs: 7 + 0 stays 7 and 3 + 0 stays 3.
  EXPECT_EQ(record.processing->ocrModel, "gpt-6.2-astra");
  EXPECT_EQ(record.processing->inputTokens, 7);
  EXPECT_EQ(record.processing->outputTokens, 3);
  EXPECT_GT(*record.processing->processedAt, Timestamp(std::chrono::seconds(1'600'000'000)));
  EXPECT_THAT(readRecordFile(id, "document.en.md"), HasSubstr("# Check-up (English)"));
  // The progress line gives the tokens of this run, hence zeros, while the record above keeps the
  // totals.
  EXPECT_EQ(progress.back(), "visit.txt: done (0 in / 0 out tokens)");
}

TEST_F(PipelineTest, ExtractionRunsAgainWhenAskedOrWhenItsFileIsUnusable) {
  // One way to make the extraction run again, together with the page requests and the token total
  // expected from it.
  struct Case {
    const char* name;
    Pipeline::Options options;
    // An empty string asks for a valid extraction titled "Old". Other text is written to the file
    // as it stands.
    const char* extractionFile;  // nullptr: none
    // Pages expected to be requested again. An empty list means the planted page file is used and
    // just the extraction is sent.
    std::vector<int> pages;
    // The expected total in the record, which includes the 7 tokens planted as an earlier run.
    std::int64_t inputTokens;
  };
  // The reextract option leaves page 1 alone and costs one extraction, while force also reads page
  // 1 again and adds kPageIn. The undecodable file holds JSON that breaks off in the middle.
  const Case cases[] = {
      {"no extraction file", {}, nullptr, {}, 7 + kExtractIn},
      {"undecodable extraction file", {}, "{\"title\": 12", {}, 7 + kExtractIn},
      {"reextract", {.force = false, .reextract = true}, "", {}, 7 + kExtractIn},
      {"force", {.force = true, .reextract = false}, "", {1}, 7 + kPageIn + kExtractIn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TestLibrary fresh;
    const std::string id = fresh.addDocument("Notes/visit.txt", "Kontrola");
    fresh.writePage(id, fixtures::makePage(1, "Kontrola", "sk", "Check-up"));
    // The conversion to std::string is needed because comparing the const char* with "" would
    // compare addresses and not text.
    if (c.extractionFile && std::string(c.extractionFile).empty())
      fresh.writeExtraction(id, fixtures::makeExtraction("Old"));
    else if (c.extractionFile)
      text::writeFileAtomically(fresh.library().recordDir(id) / "extraction.json", c.extractionFile);
    // Starting from 7 and not from zero shows that the run adds its tokens to the earlier ones: an
    // extraction alone ends at 7 + kExtractIn.
    fresh.editRecord(id, [](RecordFile& r) {
      r.processing = ProcessingInfo();
      r.processing->inputTokens = 7;
    });
    FakeOpenAI api;
    api.setResponder(standardReply);
    OpenAIClient::Settings client;
    client.baseURL = api.baseURL();
    // The pipeline is built by hand because it has to work on this case's library and server,
    // while the settings still come from the fixture.
    Pipeline(fresh.shared(), settings, client).process(id, c.options);

    std::vector<int> pages;
    for (const RecordedRequest& r : api.requests())
      if (const auto ask = pageAsk(r)) pages.push_back(ask->page);
    EXPECT_EQ(pages, c.pages);
    // The extraction has to be the last request, since its input is made from the pages. With
    // force, the request for page 1 comes before it.
    EXPECT_TRUE(isExtraction(api.requests().back()));
    EXPECT_EQ(fresh.library().loadExtraction(id)->title, "Blood tests");
    EXPECT_EQ(fresh.record(id).processing->inputTokens, c.inputTokens);
  }
}

// A document shorter than an earlier version: the pages beyond it stay on disk but are not used.
// Page files spare the reading only while the file still reads and still has those pages.
TEST_F(PipelineTest, KeptPagesCountOnlyWhileTheFileStillHasThem) {
  // This document has its page file and its extraction, so it would need no request. Removing the
  // source file must still make the run fail, with the file's name in the error.
  const std::string gone = lib.addDocument("Notes/gone.txt", "Kontrola");
  lib.writePage(gone, fixtures::makePage(1, "Kontrola"));
  lib.writeExtraction(gone, fixtures::makeExtraction("Check-up", "Seen."));
  fs::remove(lib.root() / "Notes/gone.txt");
  EXPECT_THAT(processError(gone), HasSubstr("gone.txt"));
  EXPECT_EQ(lib.record(gone).status, DocumentStatus::failed);

  const std::string undecodable = lib.addDocument("Notes/bad.txt", "Kontrola");
  lib.writePage(undecodable, fixtures::makePage(1, "Kontrola"));
  fs::remove(lib.root() / "Notes/bad.txt");
  // A directory now stands where the file was: the path exists, but it cannot be read as a text
  // file. That is a different failure from the missing file above.
  fs::create_directory(lib.root() / "Notes/bad.txt");
  EXPECT_THAT(processError(undecodable), HasSubstr("bad.txt"));
  // Covers both failed runs, as the server has been shared since the start of the test.
  EXPECT_EQ(fake.requestCount(), 0u);

  // A PDF now shorter than its page files is a new document: every page is read again.
  const std::string shorter = addSmallPdf("Labs/shorter.pdf", 2);
  // Page files 1 to 3 exist for a PDF of two pages. The file for page 3 shows that they stem from
  // a longer document, so those for 1 and 2 are not reused either, although their numbers fit.
  for (int n : {1, 2, 3}) lib.writePage(shorter, fixtures::makePage(n, "old " + std::to_string(n)));
  process(shorter);
  EXPECT_THAT(requestedPages(), ElementsAre(1, 2));
  EXPECT_NE(lib.library().loadPages(shorter)[0].transcription, "old 1");
}

TEST_F(PipelineTest, PageFilesBeyondTheDocumentTakeNoPart) {
  const std::string id = addSmallPdf("Labs/short.pdf", 2);
  // The one page file present lies beyond the end of the PDF, so there is nothing to reuse and
  // both real pages are requested.
  lib.writePage(id, fixtures::makePage(3, "left from a longer version"));
  process(id);

  EXPECT_THAT(requestedPages(), ElementsAre(1, 2));
  // The file itself stays on disk. The checks below show that its text reaches neither the
  // extraction input nor the Markdown, and that it does not raise the page count to 3.
  EXPECT_TRUE(fs::exists(lib.library().pageURL(id, 3)));
  EXPECT_THAT(contentOf(extractions()[0])[0]["text"].get<std::string>(),
              ::testing::Not(HasSubstr("longer version")));
  EXPECT_THAT(readRecordFile(id, "document.md"), ::testing::Not(HasSubstr("## Page 3")));
  EXPECT_EQ(lib.record(id).pageCount, 2);
}

// The PDF reader gives no page from a broken one on: the pages it gives are read, the document
// keeps its full page count, and page files of pages it no longer gives take no part.
TEST_F(PipelineTest, PagesThePdfCannotGiveAreLeftOutButCounted) {
  // Builds four pages of which the third is broken. Page 4 is sound, but it comes after the broken
  // one and so is not given by the reader either.
  fixtures::PdfBuilder builder;
  for (int n = 1; n <= 4; ++n) {
    if (n == 3) {
      builder.addBrokenPage();
    } else {
      builder.addPage({.width = 200, .height = 100, .lines = {"Page " + std::to_string(n)}});
    }
  }
  const std::string id = lib.addDocument("Labs/gap.pdf", builder.build());
  // Without this file the test could not tell whether a page file for a page that is no longer
  // given is left out of the extraction.
  lib.writePage(id, fixtures::makePage(4, "from a reading the file no longer gives"));
  process(id);

  EXPECT_THAT(requestedPages(), ElementsAre(1, 2));
  for (const RecordedRequest& r : fake.requests()) {
    if (const auto ask = pageAsk(r)) {
      // The page requests still say "of 4", the page count of the PDF, and not 2, the number of
      // pages that can be read.
      EXPECT_EQ(ask->total, 4);
    }
  }
  const std::string input = contentOf(extractions()[0])[0]["text"];
  EXPECT_THAT(input, HasSubstr("=== Page 2 (language: sk) ==="));
  EXPECT_THAT(input, ::testing::Not(HasSubstr("no longer gives")));
  EXPECT_THAT(readRecordFile(id, "document.en.md"), HasSubstr("## Page 2\n\nPage 2\n"));
  // Two pages were read, yet the count stays 4 and the document ends as processed: pages that
  // cannot be given are not a failure of the run.
  EXPECT_EQ(lib.record(id).pageCount, 4);
  EXPECT_EQ(lib.record(id).status, DocumentStatus::processed);
}

// "Redo everything" rewrites the pages; when its extraction then fails, the old extraction must
// not be taken for the reading of the new pages by the next run.
TEST_F(PipelineTest, AFailedForcedRunLeavesNoStaleExtractionBehind) {
  const std::string id = lib.addDocument("Notes/visit.txt", "Kontrola");
  lib.writePage(id, fixtures::makePage(1, "Kontrola"));
  lib.writeExtraction(id, fixtures::makeExtraction("Old reading"));
  const fs::path extraction = recordFolder(id) / "extraction.json";
  // Sets the old extraction back by an hour. The files are written within moments of each other,
  // and on a coarse file clock the rewritten page might otherwise not look newer than the
  // extraction.
  fs::last_write_time(extraction, fs::last_write_time(extraction) - std::chrono::hours(1));

  // Just the extraction is refused, so the forced run first rewrites the page file and then fails.
  // Status 400 is not retried, which keeps the request count simple.
  fake.setResponder([](const RecordedRequest& r) {
    if (isExtraction(r)) return FakeReply::text(400, R"({"error":{"message":"bad schema"}})");
    return standardReply(r);
  });
  EXPECT_NE(processError(id, {.force = true, .reextract = false}), "");
  EXPECT_EQ(lib.record(id).status, DocumentStatus::failed);
  // The old extraction is still there and still decodes, so the next run cannot notice the problem
  // by a missing or broken file. It has to compare ages.
  EXPECT_EQ(lib.library().loadExtraction(id)->title, "Old reading");

  fake.setResponder(standardReply);
  const std::size_t before = fake.requestCount();
  // This run has no options set. The page from the forced run is reused, so exactly one request
  // follows, and it is the extraction.
  process(id);
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_TRUE(isExtraction(requests.back()));
  EXPECT_EQ(lib.library().loadExtraction(id)->title, "Blood tests");

  // Now the extraction is the newer file, and a further run reads nothing.
  process(id);
  EXPECT_EQ(fake.requestCount(), before + 1);
}

// A server or proxy that echoes the request's key must not put it into the record, the database
// or the error shown.
TEST_F(PipelineTest, AKeyEchoedInAnErrorIsNeverStoredOrShown) {
  // The configured key does not begin with "sk-", and the second key in the message below is not
  // the configured one. Replacing just the configured key, or just words beginning with "sk-",
  // would each miss one of them.
  settings.openaiAPIKey = "org-proxy-key-424242";
  const std::string id = addSmallPdf("Labs/one.pdf", 1);
  // A document's own failure (a refused key stops the run without touching the document).
  fake.setResponder([](const RecordedRequest&) {
    return FakeReply::text(400,
                           "{\"error\":{\"message\":\"Incorrect API key provided: org-proxy-key-424242 "
                           "(also tried sk-live-0123456789abcdef)\"}}");
  });
  const std::string error = processError(id);
  EXPECT_NE(error.find("Incorrect API key provided: [redacted] (also tried [redacted])"), std::string::npos)
      << error;
  const std::optional<std::string> detail = lib.record(id).statusDetail;
  ASSERT_TRUE(detail);
  // The three places the message reaches are the error handed to the caller, the record file and
  // the database column.
  for (const std::string& stored :
       {error, *detail, dbValue("SELECT status_detail FROM documents WHERE id = ?", id)}) {
    EXPECT_EQ(stored.find("424242"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("sk-live"), std::string::npos) << stored;
  }
}

TEST_F(PipelineTest, FailuresAreRecordedOnTheDocumentAndPassedOn) {
  const std::string id = addSmallPdf("Labs/three.pdf", 3);
  // An earlier detail is planted so that the test shows it being replaced by the message of the
  // new failure.
  lib.editRecord(id, [](RecordFile& r) { r.statusDetail = "earlier trouble"; });
  // Page 2 is refused while the other requests get their normal answers, so the run fails with
  // some of its work already on disk.
  fake.setResponder([](const RecordedRequest& r) {
    if (const auto ask = pageAsk(r); ask && ask->page == 2)
      return FakeReply::text(400, R"({"error":{"message":"no"}})");
    return standardReply(r);
  });
  try {
    process(id);
    ADD_FAILURE() << "no error";
  } catch (const OpenAIError& e) {
    EXPECT_EQ(e.status(), 400);
    // The stored detail is the very text of the exception passed on, so the caller and the record
    // tell the same story.
    EXPECT_EQ(*lib.record(id).statusDetail, e.what());
  }
  EXPECT_EQ(lib.record(id).status, DocumentStatus::failed);
  EXPECT_EQ(dbValue("SELECT status FROM documents WHERE id = ?", id), "failed");
  // Processing information is written for a finished run. After this failure the record has none,
  // although page 1 was read.
  EXPECT_FALSE(lib.record(id).processing);
  // The page read before the failure stays and is not read again.
  EXPECT_THAT(pageNumbers(lib.library().loadPages(id)), ElementsAre(1));
  fake.setResponder(standardReply);
  // The server keeps the requests of both runs, so the loop below starts at this count to look at
  // the second run alone.
  const std::size_t before = fake.requestCount();
  process(id);
  std::vector<int> again;
  const auto requests = fake.requests();
  for (std::size_t i = before; i < requests.size(); ++i)
    if (const auto ask = pageAsk(requests[i])) again.push_back(ask->page);
  EXPECT_THAT(again, ElementsAre(2, 3));
  EXPECT_EQ(lib.record(id).status, DocumentStatus::processed);
}

// A reply that concerns the account and not the document. The name also serves as file name and
// content, which gives each case its own document in the shared library.
struct AccountCase {
  const char* name;
  FakeReply reply;
};

TEST_F(PipelineTest, AccountFailuresLeaveTheDocumentAsItWas) {
  const AccountCase cases[] = {
      {"refused key", FakeReply::text(401, R"({"error":{"message":"Incorrect API key provided"}})")},
      {"no quota",
       FakeReply::text(429,
                       R"({"error":{"message":"You exceeded your quota","code":"insufficient_quota"}})")},
  };
  for (const AccountCase& c : cases) {
    const std::string id = lib.addDocument(std::string("Notes/") + c.name + ".txt", c.name);
    // The planted detail must survive the run. In the test before this one the same text is
    // overwritten, because that failure belonged to the document.
    lib.editRecord(id, [](RecordFile& r) { r.statusDetail = "earlier trouble"; });
    fake.setResponder([&](const RecordedRequest&) { return c.reply; });
    try {
      process(id);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const OpenAIError& e) {
      EXPECT_TRUE(accountProblem(e).has_value()) << c.name;
    }
    // The document stays new, in the record and in the database, so it can be read once the
    // account is in order. Marking it failed would blame the file for a refused key or a used-up
    // quota.
    EXPECT_EQ(lib.record(id).status, DocumentStatus::new_) << c.name;
    EXPECT_EQ(lib.record(id).statusDetail, std::optional<std::string>("earlier trouble")) << c.name;
    EXPECT_EQ(dbValue("SELECT status FROM documents WHERE id = ?", id), "new") << c.name;
  }
}

// Checks which errors of a run are put down to the account or the connection and which are left to
// the document, shown here as nullopt.
TEST(AccountProblem, SortsTheErrorsOfARun) {
  using Transport = OpenAIClient::TransportError;
  struct Case {
    const char* name;
    // An exception_ptr lets one table hold unrelated exception types, and rethrowing it below
    // gives back the original type.
    std::exception_ptr error;
    std::optional<AccountProblem> problem;
  };
  // The status alone does not decide: a 429 counts as noQuota with the code insufficient_quota and
  // as no account problem with rate_limit_exceeded. A time-out is not taken for a missing
  // connection, unlike the three kinds where no connection was made.
  const Case cases[] = {
      {"401", std::make_exception_ptr(OpenAIError::http(401, "{}")), AccountProblem::refusedKey},
      {"429 quota",
       std::make_exception_ptr(OpenAIError::http(429, R"({"error":{"code":"insufficient_quota"}})")),
       AccountProblem::noQuota},
      {"429 rate",
       std::make_exception_ptr(OpenAIError::http(429, R"({"error":{"code":"rate_limit_exceeded"}})")),
       std::nullopt},
      {"400", std::make_exception_ptr(OpenAIError::http(400, "{}")), std::nullopt},
      {"500", std::make_exception_ptr(OpenAIError::http(500, "{}")), std::nullopt},
      {"bad answer", std::make_exception_ptr(OpenAIError::badResponse("x")), std::nullopt},
      {"no network", std::make_exception_ptr(Transport(Transport::Kind::notConnected, "x")),
       AccountProblem::noConnection},
      {"refused connection", std::make_exception_ptr(Transport(Transport::Kind::cannotConnect, "x")),
       AccountProblem::noConnection},
      {"no host", std::make_exception_ptr(Transport(Transport::Kind::cannotFindHost, "x")),
       AccountProblem::noConnection},
      {"timed out", std::make_exception_ptr(Transport(Transport::Kind::timedOut, "x")), std::nullopt},
      {"other error", std::make_exception_ptr(Error("x")), std::nullopt},
  };
  for (const Case& c : cases) {
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      // The error arrives as a std::exception, so accountProblem has to find the real type itself.
      // Catching by reference keeps that type, where a copy would cut it off.
      EXPECT_EQ(accountProblem(e), c.problem) << c.name;
    }
  }
}

TEST_F(PipelineTest, AnUnreadableAnswerFailsTheDocument) {
  const std::string id = lib.addDocument("Notes/a.txt", "text");
  // The answer is valid JSON inside a proper response, but the language is a number, so the
  // request succeeds and the decoding fails. That counts as the document's own failure.
  fake.setResponder(
      [](const RecordedRequest&) { return FakeReply::json(responseWithText("{\"language\": 3}")); });
  EXPECT_THAT(processError(id), HasSubstr("decode failed"));
  EXPECT_EQ(lib.record(id).status, DocumentStatus::failed);
}

TEST_F(PipelineTest, WindowOfPageRequestsFollowsTheConcurrencySetting) {
  struct Case {
    // The value put into the settings. Zero and negative values must still give a window of one,
    // or no page would ever be sent.
    std::int64_t concurrency;
    int window;
  };
  // Six pages are more than the largest window of 3, so the limit on parallel requests comes from
  // the setting and not from running out of pages.
  for (const Case c : {Case{-3, 1}, Case{0, 1}, Case{1, 1}, Case{3, 3}}) {
    SCOPED_TRACE(c.concurrency);
    fixtures::TestLibrary fresh;
    const std::string id = fresh.addDocument("six.pdf", smallPdf(6, "six"));

    // Holds every request until the window is full, so the test sees the most the pipeline sends
    // at once without timing anything.
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    // Declared after the mutex, the condition variable and the counter because its responder uses
    // them. Locals are destroyed in reverse order, so the server goes first.
    FakeOpenAI api;
    api.setResponder([&](const RecordedRequest& r) {
      std::unique_lock lock(mutex);
      ++arrived;
      cv.notify_all();
      // The counter never goes down, so once the window has filled, later requests pass straight
      // through, including the single extraction at the end. The 60 s limit keeps a pipeline that
      // sends too few at once from hanging the test, and the check of maxInFlight then fails.
      cv.wait_for(lock, std::chrono::seconds(60), [&] { return arrived >= c.window; });
      return standardReply(r);
    });
    settings.concurrency = c.concurrency;
    OpenAIClient::Settings client;
    client.baseURL = api.baseURL();
    Pipeline(fresh.shared(), settings, client).process(id);
    EXPECT_EQ(api.maxInFlight(), c.window);
    EXPECT_EQ(fresh.library().loadPages(id).size(), 6u);
  }
}

TEST_F(PipelineTest, LockedPdfBecomesLocked) {
  fixtures::PdfBuilder builder;
  builder.addPage({.lines = {"secret"}});
  // The unlocked PDF is written next to the library root and not inside it, so the library holds
  // just the encrypted file.
  const fs::path plain = lib.root().parent_path() / "plain.pdf";
  builder.write(plain);
  const fs::path locked = lib.root() / "Locked/statement.pdf";
  fs::create_directories(locked.parent_path());
  fixtures::encryptPdf(plain, locked, "hunter2");
  // The encrypted bytes are read back and passed in as the document's content, so the document
  // added is the locked PDF itself.
  const std::string id = lib.addDocument("Locked/statement.pdf", text::readFile(locked).value());
  try {
    process(id);
    ADD_FAILURE() << "no error";
  } catch (const RenderError& e) {
    EXPECT_EQ(e.kind(), RenderError::Kind::locked);
  }
  const RecordFile record = lib.record(id);
  // A locked PDF gets a status of its own and not failed, and the checks below expect the message
  // to name the file without its folder.
  EXPECT_EQ(record.status, DocumentStatus::locked);
  EXPECT_EQ(*record.statusDetail, RenderError::locked("statement.pdf").what());
  EXPECT_EQ(dbValue("SELECT status_detail FROM documents WHERE id = ?", id), *record.statusDetail);
  // The lock is noticed while the pages are prepared, before anything is sent.
  EXPECT_EQ(fake.requestCount(), 0u);
}

// A cancellation sets the status back to what it was before the run and stops with Cancelled.
TEST_F(PipelineTest, CancellationWhilePagesAreReadKeepsFinishedPages) {
  // The status and detail before the run, and the status expected once the run has been cancelled.
  struct Case {
    std::string before;
    std::optional<std::string> detail;
    std::string after;
  };
  // New and failed are put back as they were. Processing becomes new, since restoring it would
  // leave a document that looks as if a run were still at work on it.
  const Case cases[] = {{"new", std::nullopt, "new"},
                        {"failed", "Cannot read x", "failed"},
                        {"processing", std::nullopt, "new"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    fixtures::TestLibrary fresh;
    const std::string id = fresh.addDocument("three.pdf", smallPdf(3, "three"));
    fresh.editRecord(id, [&](RecordFile& r) {
      EXPECT_TRUE(fromText(c.before, r.status)) << c.before;
      r.statusDetail = c.detail;
    });

    std::stop_source stop;
    FakeOpenAI api;
    api.setResponder([&](const RecordedRequest& r) {
      // The answer of pageAsk is used without a check because the run is stopped at page 2 and
      // never gets as far as the extraction. The stalled reply gives no answer, so it is the stop
      // that ends this request.
      if (pageAsk(r)->page == 2) {
        stop.request_stop();
        return FakeReply::stall();
      }
      return standardReply(r);
    });
    OpenAIClient::Settings client;
    client.baseURL = api.baseURL();
    EXPECT_THROW(Pipeline(fresh.shared(), settings, client).process(id, {}, {}, stop.get_token()), Cancelled);

    // Page 1 was finished before the stop and keeps its file, so a later run need not read it
    // again.
    EXPECT_THAT(pageNumbers(fresh.library().loadPages(id)), ElementsAre(1));
    EXPECT_EQ(toText(fresh.record(id).status), c.after);
    EXPECT_EQ(fresh.record(id).statusDetail, c.detail);
    EXPECT_EQ(fresh.value("SELECT status FROM documents WHERE id = ?", {id}), c.after);
    // The two requests are page 1 and the stalled page 2. Nothing is sent for page 3 after the
    // stop.
    EXPECT_EQ(api.requestCount(), 2u);
  }
}

TEST_F(PipelineTest, CancellationBeforeAnyRequest) {
  const std::string id = lib.addDocument("Notes/a.txt", "text");
  std::stop_source stop;
  // The stop is requested before the run starts, so the pipeline has to look at the token before
  // its first request and not just while waiting for an answer.
  stop.request_stop();
  EXPECT_THROW(process(id, {}, stop.get_token()), Cancelled);
  EXPECT_EQ(fake.requestCount(), 0u);
  EXPECT_EQ(lib.record(id).status, DocumentStatus::new_);
}

}  // namespace
}  // namespace orvane
