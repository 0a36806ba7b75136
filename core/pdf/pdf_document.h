#pragma once

// PDF documents over poppler: opening without ever waiting on a FIFO, passwords, lock state and
// page count. The library opens them to unlock a document, the reading to render their pages.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pdf/render_error.h"
#include "core/text/file_read.h"

namespace poppler {
class document;
}

namespace orvane {

// An opened PDF, unlocked when it could be. Page calls are valid only while it is not locked.
class PdfDocument {
 public:
  // Opens the file; throws RenderError::unreadable (file name) when it is not a regular file or
  // not a readable PDF, without ever waiting on a FIFO. An encrypted file comes back locked.
  static PdfDocument open(const std::filesystem::path& file);
  // Opens the file and unlocks it with the first of candidatePasswords() that works.
  // Throws RenderError::unreadable or RenderError::locked (file name).
  static PdfDocument open(const std::filesystem::path& file, const std::vector<std::string>& pdfPasswords);

  // Passwords to try for a file: one written in its name ("...password-is-Secret1.pdf") first, then
  // the saved ones in their order.
  static std::vector<std::string> candidatePasswords(std::string_view filename,
                                                     const std::vector<std::string>& pdfPasswords);

  PdfDocument(PdfDocument&&) noexcept;
  PdfDocument& operator=(PdfDocument&&) noexcept;
  ~PdfDocument();

  bool isLocked() const;
  // Tries one password (as user and as owner password), a non-ASCII one also in the encodings PDF
  // writers store it in; true when the document is now unlocked.
  // An unlocked document stays unlocked whatever the password.
  bool unlock(const std::string& password);
  // The bytes that unlocked the document (the password or its form in the file's encoding); absent
  // when it needed none.
  const std::optional<std::string>& password() const { return password_; }
  // Number of pages; 0 while locked.
  int pageCount() const;

  // The poppler document, for rendering its pages.
  poppler::document& native() const { return *doc_; }

 private:
  PdfDocument(text::RegularFile file, std::unique_ptr<poppler::document> doc);
  // Poppler knows the file by a name that leads through this descriptor (and opens it again to
  // unlock), so it stays open as long as the document.
  text::RegularFile file_;
  std::unique_ptr<poppler::document> doc_;
  std::optional<std::string> password_;
};

}  // namespace orvane
