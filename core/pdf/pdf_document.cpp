#include "core/pdf/pdf_document.h"

#include <mutex>

#include <poppler-document.h>
#include <poppler-global.h>

#include "core/text/icu_regex.h"

namespace orvane {

namespace {

std::string fileNameOf(const std::filesystem::path& file) {
  return file.filename().string();
}

void silencePoppler() {
  static std::once_flag once;
  // Poppler prints every syntax complaint about a damaged file to stderr.
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

}  // namespace

PdfDocument::PdfDocument(text::RegularFile file, std::unique_ptr<poppler::document> doc)
    : file_(std::move(file)), doc_(std::move(doc)) {}
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

PdfDocument PdfDocument::open(const std::filesystem::path& file) {
  silencePoppler();
  // Poppler opens by path and would wait on a FIFO for a writer. The file is opened here without
  // waiting and checked to be regular, and poppler opens that very file through its descriptor,
  // so nothing swapped in under the name in between is read.
  std::optional<text::RegularFile> regular = text::openRegularFile(file);
  if (!regular) throw RenderError::unreadable(fileNameOf(file));
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_file("/proc/self/fd/" + std::to_string(regular->fd())));
  if (!doc) throw RenderError::unreadable(fileNameOf(file));
  return PdfDocument(std::move(*regular), std::move(doc));
}

PdfDocument PdfDocument::open(const std::filesystem::path& file,
                              const std::vector<std::string>& pdfPasswords) {
  PdfDocument pdf = open(file);
  if (!pdf.isLocked()) return pdf;
  for (const std::string& candidate : candidatePasswords(fileNameOf(file), pdfPasswords)) {
    if (pdf.unlock(candidate)) return pdf;
  }
  throw RenderError::locked(fileNameOf(file));
}

std::vector<std::string> PdfDocument::candidatePasswords(std::string_view filename,
                                                         const std::vector<std::string>& pdfPasswords) {
  std::vector<std::string> candidates;
  std::string stem(filename);
  if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.erase(dot);

  static const text::Regex pattern("password-(?:is-)?([A-Za-z0-9]+)", text::Regex::kCaseInsensitive);
  if (const std::optional<text::Regex::Match> match = pattern.search(stem))
    candidates.emplace_back(match->str(1));
  candidates.insert(candidates.end(), pdfPasswords.begin(), pdfPasswords.end());
  return candidates;
}

bool PdfDocument::isLocked() const {
  return doc_->is_locked();
}

bool PdfDocument::unlock(const std::string& password) {
  if (!doc_->is_locked()) return true;
  // unlock() answers whether the document is still locked.
  if (doc_->unlock(password, password)) return false;
  password_ = password;
  return true;
}

int PdfDocument::pageCount() const {
  return doc_->is_locked() ? 0 : doc_->pages();
}

}  // namespace orvane
