#pragma once

// What the Quick Look window shows of one file, read off the GUI thread: the opened PDF, a
// picture's location, the text of a text or word-processor file, or a sentence saying why there is
// nothing to show.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <QString>

class QPdfDocument;

namespace orvane::app {

struct QuickLookContent {
  enum class Kind { pdf, image, text, message };

  // The file asked for, as given.
  QString path;
  Kind kind = Kind::message;
  // Opened and unlocked on the worker, owned by the GUI thread (Kind::pdf).
  std::shared_ptr<QPdfDocument> pdf;
  // The file's text (Kind::text), cut at the text limit; `truncated` tells when it was.
  QString text;
  bool truncated = false;
  // Kind::message: a short heading and the sentence under it; `missing` when there is no file.
  QString heading;
  QString message;
  bool missing = false;
};

namespace QuickLook {

// Text shown of a text file: enough for any letter or report, small enough for the GUI.
constexpr std::size_t textLimit = std::size_t(1) << 20;

// The message for a file named as a picture that holds none, or whose picture cannot be decoded.
QuickLookContent noPicture(QuickLookContent content, const std::filesystem::path& file);

// Reads what the window shows of `file`; never throws (a failure becomes a message). Picture
// files are only checked here (their header): the image canvas decodes them on its own queue.
QuickLookContent read(const std::filesystem::path& file, const std::vector<std::string>& pdfPasswords,
                      std::stop_token stop = {});

}  // namespace QuickLook

}  // namespace orvane::app
