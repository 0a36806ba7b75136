// The document detail's reads and its one write: a document's files loaded on a worker for the
// newest request only, its record read and its user edits saved off the GUI thread.

#include "model/document_detail.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QImageReader>
#include <QPdfDocument>
#include <QRegularExpression>
#include <QThread>

#include "core/library/library.h"
#include "core/pdf/pdf_document.h"
#include "kit/file_path.h"
#include "model/app_model.h"

namespace orvane::app {

namespace {

const QString slotFiles = QStringLiteral("document-files");
const QString slotRecord = QStringLiteral("document-record");
const QString slotEdits = QStringLiteral("document-edits");

void deleteOnItsThread(QPdfDocument* document) {
  if (document) document->deleteLater();
}

}  // namespace

namespace DocumentDetail {

std::shared_ptr<QPdfDocument> openPdf(const std::filesystem::path& file,
                                      const std::vector<std::string>& passwords) {
  // The password is found with the core's reader first: the display library is asked to open the
  // file once, with the one that works. That reader also never waits on a FIFO or device.
  std::optional<std::string> password;
  try {
    PdfDocument probe = PdfDocument::open(file);
    if (probe.isLocked()) {
      for (const std::string& candidate :
           PdfDocument::candidatePasswords(file.filename().string(), passwords)) {
        if (probe.unlock(candidate)) {
          password = candidate;
          break;
        }
      }
      if (!password) return nullptr;
    }
  } catch (const std::exception&) {
    return nullptr;
  }
  auto document = std::make_unique<QPdfDocument>();
  if (password) document->setPassword(QString::fromStdString(*password));
  // Read through a file opened by its bytes: a name that is not UTF-8 is out of reach of a QString.
  std::unique_ptr<QFile> device = openRegularFile(file);
  if (!device) return nullptr;
  // The document reads its pages from the file as they are drawn, so it keeps the file.
  device->setParent(document.get());
  document->load(device.release());
  if (document->status() != QPdfDocument::Status::Ready) return nullptr;
  // Handed to the GUI thread, it lives and is deleted there: a pool thread runs no event loop, so
  // a later deleteLater would wait for the thread to end.
  document->moveToThread(QCoreApplication::instance()->thread());
  return std::shared_ptr<QPdfDocument>(document.release(), deleteOnItsThread);
}

bool isPicture(const std::filesystem::path& file) {
  const std::unique_ptr<QFile> opened = openRegularFile(file);
  // The reader is given no name: its format is the one the content's own header names.
  return opened && QImageReader(opened.get()).canRead();
}

bool isValidDate(const QString& text) {
  if (text.isEmpty()) return true;
  static const QRegularExpression form(QStringLiteral("^(\\d{4})(?:-(\\d{2})(?:-(\\d{2}))?)?$"));
  const QRegularExpressionMatch match = form.match(text);
  if (!match.hasMatch()) return false;
  const int year = match.captured(1).toInt();
  if (match.captured(2).isEmpty()) return true;
  const int month = match.captured(2).toInt();
  if (month < 1 || month > 12) return false;
  if (match.captured(3).isEmpty()) return true;
  return QDate(year, month, match.captured(3).toInt()).isValid();
}

}  // namespace DocumentDetail

void AppModel::loadDocumentFiles(const DocRow& row, bool openPdf, QObject* receiver,
                                 std::function<void(DocumentFiles)> done) {
  checkThread();
  auto library = readerLibrary_ ? readerLibrary_ : library_;
  if (!library) return;
  const bool pdf = openPdf && row.fileType == QLatin1String("pdf");
  const bool image = row.fileType == QLatin1String("image");
  // The slot keeps only the newest load: an answer for an earlier one never arrives.
  tasks_.run<DocumentFiles>(
      slotFiles, receiver,
      [library, id = row.id, path = row.path.toStdString(), pdf, passwords = settings_.pdfPasswords,
       image](std::stop_token) {
        DocumentFiles files;
        files.id = id;
        const std::string key = id.toStdString();
        if (auto location = library->paths().checkedAbsolute(path)) {
          std::error_code error;
          if (std::filesystem::exists(*location, error)) files.file = std::move(location);
        }
        files.pages = library->loadPages(key);
        files.extraction = library->loadExtraction(key);
        for (const std::string& version : library->versions(key))
          files.versions.append(QString::fromStdString(version));
        if (pdf && files.file) files.pdf = DocumentDetail::openPdf(*files.file, passwords);
        if (image && files.file) files.picture = DocumentDetail::isPicture(*files.file);
        return files;
      },
      std::move(done));
}

void AppModel::loadDocumentRecord(const QString& id, QObject* receiver,
                                  std::function<void(std::optional<RecordFile>)> done) {
  checkThread();
  auto library = library_;
  if (!library) {
    done(std::nullopt);
    return;
  }
  tasks_.run<std::optional<RecordFile>>(
      slotRecord, receiver,
      [library, id = id.toStdString()](std::stop_token) { return library->loadRecord(id); }, std::move(done));
}

void AppModel::saveDocumentEdits(const QString& id, std::function<void(UserEdits&)> change, QObject* receiver,
                                 std::function<void(std::optional<QString>)> done) {
  checkThread();
  auto library = library_;
  if (!library) {
    reload();
    done(std::nullopt);
    return;
  }
  QPointer<AppModel> self(this);
  QPointer<QObject> guard(receiver);
  // The model's own handler: the log line and the reload happen even when the view has gone.
  tasks_.run<bool>(
      slotEdits, this,
      [library, id = id.toStdString(), change = std::move(change)](std::stop_token) {
        library->updateUserEdits(id, change);
        return true;
      },
      [self, guard, done](bool) {
        self->reload();
        if (guard) done(std::nullopt);
      },
      [self, guard, done](const QString& error) {
        self->append(QStringLiteral("Save failed: ") + error);
        if (guard) done(error);
      });
}

}  // namespace orvane::app
