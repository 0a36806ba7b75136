// Keeping the queue of documents that wait for reading in order: the waiting list, locked PDFs
// retried with the saved passwords, and page counts for documents that have none yet.

#include "core/pdf/pdf_document.h"
#include "core/pdf/render_error.h"
#include "core/reading/page_renderer.h"
#include "core/reading/pipeline.h"

namespace orvane {

namespace {

std::vector<std::string> idsOf(Database& db, std::string_view sql) {
  std::vector<std::string> ids;
  for (const Row& row : db.query(sql))
    if (std::optional<std::string> id = row.string("id")) ids.push_back(std::move(*id));
  return ids;
}

}  // namespace

std::vector<std::string> Pipeline::pendingIDs() {
  try {
    retryLocked();
  } catch (const std::exception&) {
    // The waiting list does not depend on it; locked documents simply stay out of it.
  }
  return idsOf(
      library_->db(),
      "SELECT id FROM documents WHERE status IN ('new','failed','processing') ORDER BY doc_date, filename");
}

int Pipeline::retryLocked() {
  int opened = 0;
  for (const std::string& id : idsOf(library_->db(), "SELECT id FROM documents WHERE status = 'locked'")) {
    const std::optional<RecordFile> record = library_->loadRecord(id);
    if (!record) continue;
    const std::optional<std::filesystem::path> file = fileInsideRecords(*record);
    if (!file) continue;
    int pages = 0;
    try {
      pages = PdfDocument::open(*file, settings_.pdfPasswords).pageCount();
    } catch (const std::exception&) {
      continue;
    }
    library_->documentOpened(id, pages);
    ++opened;
  }
  return opened;
}

void Pipeline::refreshPageCounts() {
  const std::vector<std::string> ids = idsOf(library_->db(),
                                             "SELECT id FROM documents\n"
                                             " WHERE page_count IS NULL\n"
                                             "   AND file_type <> 'unsupported'\n"
                                             "   AND status NOT IN ('missing', 'ignored', 'duplicate')");
  for (const std::string& id : ids) {
    const std::optional<RecordFile> record = library_->loadRecord(id);
    if (!record) continue;
    // A path leading out of the records folder is never opened; the reading marks it failed.
    const std::optional<std::filesystem::path> file = fileInsideRecords(*record);
    if (!file) continue;

    std::optional<int> count;
    bool locked = false;
    if (record->fileType == "pdf") {
      // Opened once: why a PDF did not open matters, since only a password keeps it from being read.
      try {
        count = PdfDocument::open(*file, settings_.pdfPasswords).pageCount();
      } catch (const RenderError& error) {
        locked = error.kind() == RenderError::Kind::locked;
      } catch (const std::exception&) {
      }
    } else {
      count = Renderer::pageCount(*file, record->fileType, settings_.pdfPasswords);
    }
    if (count) {
      library_->mutateRecord(id, [&](RecordFile& r) { r.pageCount = *count; });
      library_->index(id);
    } else if (locked) {
      const std::string detail = RenderError::locked(record->filename).what();
      library_->mutateRecord(id, [&](RecordFile& r) {
        r.status = DocumentStatus::locked;
        r.statusDetail = detail;
      });
      library_->index(id);
    }
  }
}

}  // namespace orvane
