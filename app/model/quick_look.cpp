// The Quick Look window's reads: one file at a time on a worker, the newest request only.

#include "model/quick_look.h"

#include <system_error>

#include <QPdfDocument>

#include "core/error.h"
#include "core/library/library.h"
#include "core/reading/page_renderer.h"
#include "core/text/file_read.h"
#include "kit/file_path.h"
#include "model/app_model.h"
#include "model/document_detail.h"

namespace orvane::app {

namespace {

// Every Quick Look request runs under this one slot name, whichever file it asks for.
const QString slotQuickLook = QStringLiteral("quick-look");

// Takes the content by value and changes only the kind and the two texts, so a path or a `missing`
// flag set earlier stays with the message.
QuickLookContent message(QuickLookContent content, const QString& heading, const QString& sentence) {
  content.kind = QuickLookContent::Kind::message;
  content.heading = heading;
  content.message = sentence;
  return content;
}

QString quoted(const std::filesystem::path& file) {
  return QStringLiteral("“") + shownFileName(file) + QStringLiteral("”");
}

// Cuts text to at most `limit` bytes without leaving half a UTF-8 character at its end; true when
// anything was cut.
bool cutAt(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return false;
  text.resize(limit);
  // Steps back over continuation bytes (10xxxxxx) until text[start - 1] is the last character's
  // lead byte.
  std::size_t start = text.size();
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  if (start > 0) {
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    // The lead byte tells how long the character should be. If the limit falls after two bytes of
    // "€" (E2 82 AC), the lead E2 needs 3 and only 2 are there, so both go; a complete last
    // character stays.
    const std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (text.size() - (start - 1) < needed) text.resize(start - 1);
  }
  return true;
}

}  // namespace

namespace QuickLook {

QuickLookContent noPicture(QuickLookContent content, const std::filesystem::path& file) {
  return message(
      std::move(content), QStringLiteral("No preview"),
      quoted(file) + QStringLiteral(" holds no picture that can be shown. Open it in its default app."));
}

QuickLookContent read(const std::filesystem::path& file, const std::vector<std::string>& pdfPasswords,
                      std::stop_token stop) {
  QuickLookContent content;
  // Set before the first check, so that every result, messages included, carries the path it
  // answers for.
  content.path = fromPath(file);
  std::error_code error;
  // The overload with an error code does not throw, which matters here because the try block has
  // not begun.
  const auto status = std::filesystem::status(file, error);
  if (!std::filesystem::exists(status)) {
    content.missing = true;
    return message(
        std::move(content), QStringLiteral("File not found"),
        quoted(file) + QStringLiteral(" is no longer in the records folder. It may have been moved, "
                                      "renamed or deleted; scan the folder to bring the list up to date."));
  }
  if (!std::filesystem::is_regular_file(status)) {
    return message(std::move(content), QStringLiteral("No preview"),
                   quoted(file) + QStringLiteral(" is not a regular file."));
  }
  // A name without a known kind becomes "unsupported", which matches no branch below and ends at
  // the last message.
  const std::string kind = Library::documentKind(file.filename().string()).value_or("unsupported");
  try {
    if (kind == "pdf") {
      content.pdf = DocumentDetail::openPdf(file, pdfPasswords);
      if (!content.pdf) {
        return message(std::move(content), QStringLiteral("No preview"),
                       quoted(file) + QStringLiteral(" is locked with a password that is not saved, or it is "
                                                     "damaged. Unlock it from Inbox & Processing."));
      }
      content.kind = QuickLookContent::Kind::pdf;
      return content;
    }
    if (kind == "image") {
      if (!DocumentDetail::isPicture(file)) return noPicture(std::move(content), file);
      content.kind = QuickLookContent::Kind::image;
      return content;
    }
    if (kind == "text" || kind == "csv" || kind == "office") {
      std::string text;
      bool cut = false;
      if (kind == "office") {
        text = Renderer::officeText(file, stop);
      } else {
        // The one byte beyond the limit tells a longer file from one that just fits: 1048576 bytes
        // come back uncut, while a larger file yields 1048577 and cutAt reports the cut.
        auto bytes = text::readFilePrefix(file, textLimit + 1);
        if (!bytes) {
          return message(std::move(content), QStringLiteral("No preview"),
                         quoted(file) + QStringLiteral(" cannot be read."));
        }
        // A long file is read only as far as shown, cut between characters so that UTF-8 text is
        // still taken for UTF-8.
        cut = cutAt(*bytes, textLimit);
        text = Renderer::decodeText(*bytes, file.filename().string());
      }
      // Office text meets the limit only here, and decoding can lengthen other text, as when
      // one-byte letters become two in UTF-8. cutAt stands before `cut` because || would otherwise
      // skip the trimming once `cut` is true.
      content.truncated = cutAt(text, textLimit) || cut;
      content.text = QString::fromStdString(text);
      content.kind = QuickLookContent::Kind::text;
      return content;
    }
  } catch (const Cancelled&) {
    // A stop leaves as the exception, so a cancelled read does not turn into a message.
    throw;
  } catch (const std::exception& e) {
    return message(std::move(content), QStringLiteral("No preview"), QString::fromUtf8(e.what()));
  }
  return message(std::move(content), QStringLiteral("No preview"),
                 QStringLiteral("Orvane cannot show this kind of file. Open it in its default app."));
}

}  // namespace QuickLook

void AppModel::loadQuickLook(const QString& path, QObject* receiver,
                             std::function<void(QuickLookContent)> done) {
  checkThread();
  // The path and the passwords are copied into the task here, so the worker does not read
  // settings_ while it runs.
  tasks_.run<QuickLookContent>(
      slotQuickLook, receiver,
      [file = toPath(path), passwords = settings_.pdfPasswords](std::stop_token stop) {
        return QuickLook::read(file, passwords, stop);
      },
      std::move(done));
}

}  // namespace orvane::app
