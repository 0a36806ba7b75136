#pragma once

// What the document detail reads of one document off the GUI thread: its page files, extraction,
// versions, the place of its file and its opened PDF, tagged with the document so that a late
// answer for another document is never shown.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "core/store/record_files.h"

class QPdfDocument;

namespace orvane::app {

struct DocumentFiles {
  QString id;
  // The document's file, checked on the worker to be in its place inside the records folder;
  // absent when it is missing or its path leads outside.
  std::optional<std::filesystem::path> file;
  // For a picture document, whether its file holds a picture the image view can show: a program
  // or anything else named like a picture is shown as a file without a preview.
  bool picture = false;
  std::vector<PageFile> pages;
  std::optional<Extraction> extraction;
  QStringList versions;
  // Opened and unlocked on the worker, then handed to the GUI thread; absent when no PDF was asked
  // for or it could not be opened.
  std::shared_ptr<QPdfDocument> pdf;
};

namespace DocumentDetail {

// Opens a PDF for display, trying no password first and then each candidate; nothing when it is
// not a readable regular file or no candidate opens it. The document belongs to the calling
// thread.
std::shared_ptr<QPdfDocument> openPdf(const std::filesystem::path& file,
                                      const std::vector<std::string>& passwords);

// Whether the file's content is a picture the image view decodes (its first bytes, not its name).
bool isPicture(const std::filesystem::path& file);

// Whether a typed date is one the index understands: "YYYY", "YYYY-MM" or "YYYY-MM-DD" with a
// month of 1 to 12 and a day that exists in that month. An empty text (no date) is accepted.
bool isValidDate(const QString& text);

}  // namespace DocumentDetail

}  // namespace orvane::app
