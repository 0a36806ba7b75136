#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace orvane {

// Failure of page preparation or of opening a document file; what() is the sentence shown to the
// user. Document management throws `unreadable` itself for a file that does not open as a PDF, and
// the pipeline records a document as locked exactly when it sees `locked`.
class RenderError : public Error {
 public:
  enum class Kind { unreadable, locked, unsupported };

  // The file name (last path component), or the file name followed by " page " and the page number.
  static RenderError unreadable(std::string_view what) {
    return RenderError(Kind::unreadable, std::string(what), "Cannot read " + std::string(what));
  }
  // As above, with what went wrong: "Cannot read scan.pdf: it is damaged or is not a PDF".
  static RenderError unreadable(std::string_view what, std::string_view reason) {
    return RenderError(Kind::unreadable, std::string(what),
                       "Cannot read " + std::string(what) + ": " + std::string(reason));
  }

  // An image page whose header claims more pixels than are ever decoded; unreadable all the same.
  static RenderError tooLarge(std::string_view what, long long width, long long height, int limitMegapixels) {
    return RenderError(Kind::unreadable, std::string(what),
                       "Cannot read " + std::string(what) + ": the picture is " + std::to_string(width) +
                           " × " + std::to_string(height) + " pixels, more than the " +
                           std::to_string(limitMegapixels) + " megapixels that are read");
  }

  // The file name of a PDF that no candidate password opens.
  static RenderError locked(std::string_view fileName) {
    return RenderError(Kind::locked, std::string(fileName),
                       std::string(fileName) +
                           " is password-protected — enter its password in the document view (or "
                           "Settings → PDF passwords)");
  }

  // The file's extension, without the dot (empty when it has none).
  static RenderError unsupported(std::string_view extension) {
    return RenderError(Kind::unsupported, std::string(extension),
                       "Unsupported file type: " + std::string(extension));
  }

  Kind kind() const noexcept { return kind_; }
  // The string the case carries (file name, file name and page, or extension).
  const std::string& detail() const noexcept { return detail_; }

 private:
  RenderError(Kind kind, std::string detail, const std::string& message)
      : Error(message), kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

}  // namespace orvane
