/*
 * Checks the upkeep of the reading queue on a test library: which documents wait and in what
 * order, when a locked PDF returns to the queue, and how missing page counts are filled in. The
 * helpers write a state into a document's record and then index it, so that record and documents
 * table agree before the pipeline runs. Results are read back from the record and, where it
 * matters, from the table too. Passwords come from the fixture's settings, which a test may change
 * between two calls.
 */
#include <gmock/gmock.h>

#include "core/pdf/render_error.h"
#include "tests/core/reading/pipeline_fixture.h"
#include "tests/support/image_builder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class QueueTest : public PipelineTest {
 protected:
  // A document with the given status (and user date), indexed.
  std::string addWithStatus(const std::string& rel, const std::string& status,
                            std::optional<std::string> date = std::nullopt) {
    // The content includes the path, so documents added under different names never hold the same
    // bytes.
    const std::string id = lib.addDocument(rel, "content of " + rel);
    lib.editRecord(id, [&](RecordFile& r) {
      // A status name that fromText doesn't know fails here, where it would otherwise leave the
      // record's status as it was.
      EXPECT_TRUE(fromText(status, r.status)) << status;
      r.user.date = date;
    });
    lib.library().index(id);
    return id;
  }

  // A one-page PDF encrypted with the password.
  std::string addLockedPdf(const std::string& rel, const std::string& password) {
    fixtures::PdfBuilder builder;
    builder.addPage({.width = 100, .height = 50, .lines = {"secret"}});
    // Both work files lie beside the library root, so only the copy made by addDocument belongs to
    // the library. A second call can reuse the names, because the bytes have been read back by
    // then.
    const fs::path plain = lib.root().parent_path() / "plain.pdf";
    const fs::path locked = lib.root().parent_path() / "locked.pdf";
    builder.write(plain);
    fixtures::encryptPdf(plain, locked, password);
    return lib.addDocument(rel, text::readFile(locked).value());
  }

  // Leaving out detail clears one set earlier, as the record's field is assigned either way.
  void setStatus(const std::string& id, const std::string& status,
                 std::optional<std::string> detail = std::nullopt) {
    lib.editRecord(id, [&](RecordFile& r) {
      EXPECT_TRUE(fromText(status, r.status)) << status;
      r.statusDetail = detail;
    });
    lib.library().index(id);
  }

  std::optional<std::int64_t> pageCount(const std::string& id) { return lib.record(id).pageCount; }
};

TEST_F(QueueTest, WaitingDocumentsByDateThenFileName) {
  const std::string late = addWithStatus("b-late.txt", "new", "2024-05-01");
  addWithStatus("done.txt", "processed");
  const std::string failed = addWithStatus("c-failed.txt", "failed", "2023-01-01");
  // Its bytes are no PDF, so the retry that pendingIDs makes first can't open it and it stays out
  // of the list.
  addWithStatus("locked.pdf", "locked");
  const std::string undatedB = addWithStatus("z-undated.txt", "processing");
  const std::string undatedA = addWithStatus("a-undated.txt", "new");
  const std::string partial = addWithStatus("d-partial.txt", "new", "2024-05");
  // Undated documents come first, by file name and not in the order added; the others follow by
  // date. "2024-05" stands before "2024-05-01", as a prefix does in text order. Failed and
  // processing documents wait like new ones.
  EXPECT_THAT(pipeline().pendingIDs(), ElementsAre(undatedA, undatedB, failed, partial, late));
}

TEST_F(QueueTest, LockedPdfsOpenOnceTheirPasswordIsSaved) {
  const std::string id = addLockedPdf("Bank/statement.pdf", "hunter2");
  setStatus(id, "locked", RenderError::locked("statement.pdf").what());
  const std::string orphan = addLockedPdf("Bank/other.pdf", "hunter2");
  setStatus(orphan, "locked", "x");
  // Leaves a row in the database that says locked but has no record behind it. The retry has to
  // pass over it, although the password would open the PDF.
  fs::remove(lib.library().recordDir(orphan) / "record.json");

  EXPECT_EQ(pipeline().retryLocked(), 0);
  EXPECT_EQ(lib.record(id).status, DocumentStatus::locked);
  EXPECT_THAT(pipeline().pendingIDs(), ElementsAre());

  // The wrong password comes first, so the retry must go on to the next one after a failure.
  settings.pdfPasswords = {"wrong", "hunter2"};
  // The result counts the documents that opened; the one without a record is not among them.
  EXPECT_EQ(pipeline().retryLocked(), 1);
  const RecordFile record = lib.record(id);
  EXPECT_EQ(record.status, DocumentStatus::new_);
  EXPECT_FALSE(record.statusDetail);
  EXPECT_EQ(record.pageCount, 1);
  EXPECT_EQ(dbValue("SELECT status FROM documents WHERE id = ?", id), "new");
  EXPECT_EQ(dbValue("SELECT page_count FROM documents WHERE id = ?", id), "1");

  // The waiting list retries first, so a locked document that now opens waits with the others.
  setStatus(id, "locked", "again");
  EXPECT_THAT(pipeline().pendingIDs(), ElementsAre(id));
}

TEST_F(QueueTest, PageCountsForDocumentsThatHaveNone) {
  const std::string text = lib.addDocument("Notes/a.txt", "");
  const std::string csv = lib.addDocument("Logs/b.csv", "x;y\n");
  // Not a valid document, yet it counts as one page below, so the number can't come from its
  // content. The empty text file shows the same.
  const std::string office = lib.addDocument("Letters/c.docx", "not even a document");
  const std::string pdf = addSmallPdf("Labs/three.pdf", 3);
  fixtures::ImageSpec frames;
  // Two frames in one image file, which must count as two pages.
  frames.frames = {{255, 0, 0, 255}, {0, 255, 0, 255}};
  const fs::path tiff = lib.root().parent_path() / "fax.tif";
  fixtures::writeImage(tiff, frames);
  const std::string image = lib.addDocument("Scans/fax.tif", text::readFile(tiff).value());
  const std::string badImage = lib.addDocument("Scans/broken.png", "not a picture");
  const std::string locked = addLockedPdf("Bank/statement.pdf", "hunter2");
  const std::string badPdf = lib.addDocument("Labs/broken.pdf", "%PDF-1.4 nothing more");
  const std::string alreadyCounted = lib.addDocument("Notes/counted.txt", "x");
  // A recount of this text file would give 1, so a 9 that survives shows that existing counts are
  // left alone.
  lib.editRecord(alreadyCounted, [](RecordFile& r) { r.pageCount = 9; });
  std::vector<std::string> untouched = {alreadyCounted};
  // Text files like these would count as one page; it is their status that keeps them without a
  // count.
  for (const char* status : {"missing", "ignored", "duplicate"}) {
    const std::string id = lib.addDocument(std::string("Other/") + status + ".txt", status);
    lib.editRecord(id, [&](RecordFile& r) { EXPECT_TRUE(fromText(status, r.status)) << status; });
    untouched.push_back(id);
  }
  untouched.push_back(lib.addDocument("Sheets/s.xlsx", "sheet"));
  for (const std::string& id : lib.library().allRecordIDs()) lib.library().index(id);

  pipeline().refreshPageCounts();

  EXPECT_EQ(pageCount(text), 1);
  EXPECT_EQ(pageCount(csv), 1);
  EXPECT_EQ(pageCount(office), 1);
  EXPECT_EQ(pageCount(pdf), 3);
  EXPECT_EQ(dbValue("SELECT page_count FROM documents WHERE id = ?", pdf), "3");
  EXPECT_EQ(pageCount(image), 2);
  EXPECT_EQ(pageCount(badImage), std::nullopt);
  EXPECT_EQ(pageCount(badPdf), std::nullopt);
  // A PDF that can't be read while counting only stays without a count; its status does not turn
  // to failed.
  EXPECT_EQ(lib.record(badPdf).status, DocumentStatus::new_);

  // Counting is also where an encrypted PDF is noticed: it becomes locked in record and database,
  // with the render error's message as the detail.
  const RecordFile lockedRecord = lib.record(locked);
  EXPECT_EQ(lockedRecord.status, DocumentStatus::locked);
  EXPECT_EQ(lockedRecord.statusDetail, RenderError::locked("statement.pdf").what());
  EXPECT_EQ(lockedRecord.pageCount, std::nullopt);
  EXPECT_EQ(dbValue("SELECT status FROM documents WHERE id = ?", locked), "locked");

  EXPECT_EQ(pageCount(alreadyCounted), 9);
  for (const std::string& id : untouched) {
    if (id != alreadyCounted) {
      EXPECT_EQ(pageCount(id), std::nullopt) << lib.record(id).path;
    }
  }
}

}  // namespace
}  // namespace orvane
