#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/pdf/pdf_document.h"
#include "core/pdf/render_error.h"
#include "core/text/file_read.h"

namespace orvane {

// One page ready to be read. Exactly one of `jpeg` and `text` is set, unless the page was skipped.
struct PreparedPage {
  int number = 0;                        // from 1: PDF page index + 1, image frame index + 1, or 1
  std::optional<std::string> jpeg;       // the page picture (PDF pages and image frames)
  std::optional<std::string> text;       // the page content of text, CSV and office files
  std::optional<std::string> textLayer;  // a PDF page's own text, trimmed; absent when empty
  bool skipped = false;                  // the caller did not want it: its number only, nothing else
};

// The pages of one file. A PDF page that the document cannot give at all is skipped, so the numbers
// may have gaps or stop short of `pageCount`: bound anything kept per page by `lastPageNumber()`
// or `pageCount`, never by the number of prepared pages.
struct PreparedDocument {
  std::vector<PreparedPage> pages;  // in page order
  int pageCount = 0;                // pages of the file: PDF pages, image frames, 1 for a text page

  // Highest page number prepared; 0 when there is none.
  int lastPageNumber() const { return pages.empty() ? 0 : pages.back().number; }
};

// Turns one document file into the pages the reading pipeline sends to the model.
namespace Renderer {

// Largest side of a page picture, and the most a PDF page is enlarged.
inline constexpr int maxPixelSize = 2048;
inline constexpr double maxPdfScale = 3.0;

struct PixelSize {
  int width = 0;
  int height = 0;
  double scale = 0;  // picture pixels per point, the same on both axes
};

// Picture size of a PDF page whose crop box is `boxWidth` x `boxHeight` points with the given
// rotation (degrees): the longer displayed side becomes 2048 px unless that enlarges the page more
// than three times; never smaller than 1 x 1, and the scale never past three for all that.
PixelSize pdfPageSize(double boxWidth, double boxHeight, int rotation);

// Page numbers a caller does not need prepared (pages it has read before).
using PageFilter = std::function<bool(int pageNumber)>;

// Prepares every page of the file by its type ("pdf", "image", "text", "csv", "office"):
// PDF pages and image frames as JPEG pictures, text and office files as one text page. PDF
// passwords tried are those of PdfDocument::candidatePasswords(). Throws RenderError, the file's read error,
// platform::ChildProcessError when a converter cannot be started, or Cancelled when `stop` fires
// (checked between pages and while a converter runs). A page for which `skip` answers true is
// neither rendered nor read: it comes back marked skipped, still counting toward `pageCount` and
// `lastPageNumber()` (a PDF page the document cannot give is left out all the same). Only regular
// files are opened: a FIFO or device is unreadable.
PreparedDocument prepare(const std::filesystem::path& file, std::string_view fileType,
                         const std::vector<std::string>& pdfPasswords, std::stop_token stop = {},
                         const PageFilter& skip = {});

// Pages of the file: the PDF's page count (may be 0), the image's frame count, 1 for any other
// type; absent when the file cannot be opened. Never throws.
std::optional<int> pageCount(const std::filesystem::path& file, std::string_view fileType,
                             const std::vector<std::string>& pdfPasswords);

// Decodes a text file's bytes with the first encoding that accepts them (UTF-8, Windows-1250,
// ISO 8859-2, ISO 8859-1) and removes every U+FEFF. Throws RenderError::unreadable(fileName).
std::string decodeText(std::string_view bytes, std::string_view fileName);

// Converts a word-processor or rich-text file (doc, docx, odt, rtf) to plain UTF-8 text with
// pandoc, or antiword for legacy Word files. Throws RenderError::unreadable when the converter
// fails, times out or writes too much or invalid text; platform::ChildProcessError when it cannot
// be started; Cancelled when `stop` fires.
std::string officeText(const std::filesystem::path& file, std::stop_token stop = {});

// Encodes tightly packed 8-bit RGB pixels as JPEG at quality 85; absent when a side is below 1 or
// encoding fails.
std::optional<std::string> jpeg(const unsigned char* rgb, int width, int height);

}  // namespace Renderer

}  // namespace orvane
