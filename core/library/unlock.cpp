// Opening a password-protected PDF with the user's password, and what follows when a document's
// PDF opens at last.

#include <sys/stat.h>

#include <algorithm>

#include "core/library/library.h"
#include "core/library/management_error.h"
#include "core/pdf/pdf_document.h"

namespace orvane {

void Library::unlock(std::string_view id, const std::string& password, Settings& settings,
                     const Environment& env) {
  const std::optional<RecordFile> record = loadRecord(id);
  if (!record) throw ManagementError::notFound(id);

  const auto file = paths_.checkedAbsolute(record->path);
  struct stat info {};
  // Only a regular file inside the records folder is opened: poppler would wait on a FIFO.
  if (!file || ::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    throw RenderError::unreadable(record->filename);
  std::optional<PdfDocument> pdf;
  try {
    pdf.emplace(PdfDocument::open(*file));
  } catch (const RenderError&) {
    throw RenderError::unreadable(record->filename);
  }
  if (!pdf->unlock(password)) throw ManagementError::wrongPassword();
  const int pages = pdf->pageCount();

  auto& saved = settings.pdfPasswords;
  if (std::find(saved.begin(), saved.end(), password) == saved.end()) {
    saved.push_back(password);
    settings.save(env);
  }

  documentOpened(id, pages);
}

void Library::documentOpened(std::string_view id, int pageCount) {
  mutateRecord(
      id,
      [&](RecordFile& again) {
        again.pageCount = pageCount;
        if (again.status == DocumentStatus::locked) {
          again.status = DocumentStatus::new_;
          again.statusDetail.reset();
        }
      },
      UnreadableRecord::skip);
  index(id);
}

}  // namespace orvane
