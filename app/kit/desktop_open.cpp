/*
 * Asks the desktop to open files and addresses or to show files selected, and tells the user in an
 * alert when it cannot. These requests go through the replaceable functions in services, where an
 * empty function counts as a refusal. A file that open cannot hand over gets an alert whose button
 * leads to reveal or saveCopy; reveal tries the file manager, then opens the folder, then falls
 * back to sayWhere. Alerts and the save dialog open without blocking, so callers have their result
 * before the user answers.
 */
#include "kit/desktop_open.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPushButton>
#include <QStandardPaths>

#include "core/error.h"
#include "core/platform/desktop_programs.h"
#include "core/text/atomic_file.h"
#include "core/text/file_read.h"
#include "kit/alert.h"
#include "kit/file_path.h"

namespace orvane::app::DesktopOpen {

namespace {

QString mimeName(const QString& file) {
  return mimeTypeOf(toPath(file)).name();
}

bool openOnDesktop(const QUrl& url) {
  // The desktop's application entries are asked (for a web address, the program registered for its
  // scheme, the browser), and the program is started from them by us: Qt's opener hands the address
  // to a helper (xdg-open) that reports success before it finds no program, needs a display to find
  // one at all, and would pass on this process's own limits.
  const QString type = url.isLocalFile() ? mimeTypeOf(urlPath(url)).name()
                                         : QStringLiteral("x-scheme-handler/%1").arg(url.scheme().toLower());
  // A local file is looked up by its MIME type, an https address as x-scheme-handler/https. With
  // no program registered, nothing is started and the caller can show its alert.
  if (!platform::hasProgramFor(type.toStdString())) return false;
  // Started from the same entries that were asked.
  return platform::openInProgram(url.toString(QUrl::FullyEncoded).toStdString());
}

bool showInFileManager(const QStringList& uris) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes two arguments, the list of URIs and a startup ID, so the second is sent as
  // well.
  call << uris << QString();
  // This blocks the calling thread for up to 3 seconds. A timeout or an absent service yields an
  // error message instead of a reply, which the next line turns into false.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

QString startFolder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // The Documents location may be configured without existing on disk, so it is used only if it is
  // a folder.
  return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

void failed(const QString& heading, const QString& message, QWidget* parent) {
  QMessageBox* box = makeAlert(QMessageBox::Warning, heading, message, parent);
  box->addButton(QMessageBox::Ok);
  box->open();
}

// A copy of the calendar file where the user chooses, for a calendar program to import.
void saveCopy(const QString& file, QWidget* parent) {
  auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, QStringLiteral("Save Calendar File"),
                                 QDir(startFolder()).filePath(shownFileName(toPath(file))),
                                 QStringLiteral("Calendar files (*.ics)"));
  dialog->setObjectName(QStringLiteral("saveCalendarFile"));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  // A name typed without an extension gains one: "visit" is saved as "visit.ics".
  dialog->setDefaultSuffix(QStringLiteral("ics"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  // The lambda holds its own copy of the path, because saveCopy has returned long before a target
  // is chosen. With the dialog as context, the connection ends when the dialog is deleted.
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [file, dialog](const QString& target) {
    // An error alert is placed over the dialog's parent, since the dialog deletes itself on
    // closing and would take a child alert with it.
    QWidget* window = dialog->parentWidget();
    // The source is read only once a target is chosen, so it may have disappeared while the dialog
    // was open.
    const auto text = text::readFile(toPath(file));
    try {
      // Throwing here sends a missing source through the same alert as a failed write.
      if (!text) throw Error("The calendar entry is no longer there. Add it to the calendar again.");
      text::writeFileAtomically(target.toStdString(), *text, 0644);
    } catch (const Error& error) {
      failed(QStringLiteral("The calendar file was not saved"), QString::fromUtf8(error.what()), window);
    }
  });
  dialog->open();
}

}  // namespace

QMimeType mimeTypeOf(const std::filesystem::path& file) {
  const QMimeDatabase types;
  const QString name = shownFileName(file);
  std::error_code error;
  // With an error code the check does not throw; a path that cannot be examined gives false and is
  // treated as a file.
  if (std::filesystem::is_directory(file, error))
    return types.mimeTypeForName(QStringLiteral("inode/directory"));
  // The content decides where it can be read; a name that is not UTF-8 is out of Qt's reach.
  if (const std::unique_ptr<QFile> opened = openRegularFile(file))
    return types.mimeTypeForFileNameAndData(name, opened.get());
  // When the file could not be opened, only the extension of its name decides the type.
  return types.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
}

Services& services() {
  // Built on first use and returned by reference, so a function replaced by a caller stays
  // replaced for later calls.
  static Services s{openOnDesktop, showInFileManager};
  return s;
}

QString noProgramText(const QString& file) {
  // The type is tested before the suffix, so a calendar file is named as such whatever its
  // extension. Otherwise "report.pdf" gives "PDF files", and a name without a suffix gives the
  // general wording.
  const QString type = mimeName(file);
  QString kind;
  if (type == QLatin1String("text/calendar"))
    kind = QStringLiteral("calendar files");
  else if (type == QLatin1String("inode/directory"))
    kind = QStringLiteral("folders");
  else if (const QString suffix = QFileInfo(shownFileName(toPath(file))).suffix(); !suffix.isEmpty())
    kind = suffix.toUpper() + QStringLiteral(" files");
  else
    kind = QStringLiteral("this kind of file");
  return QStringLiteral("No program on this computer opens ") + kind + QLatin1Char('.');
}

bool open(const QString& file, QWidget* parent, Fallback fallback) {
  const std::filesystem::path path = toPath(file);
  if (services().openUrl && services().openUrl(fileUrl(path))) return true;
  const QString name = shownFileName(path);
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    // A folder no program opens is still shown by a file manager that answers, else found by its
    // path.
    if (!services().showItems || !services().showItems({fileUrl(path).toString(QUrl::FullyEncoded)}))
      sayWhere(file, parent);
    // The result stays false even if the file manager showed the folder: it reports only whether
    // openUrl took it.
    return false;
  }
  QString message;
  QString offer;
  if (fallback == Fallback::saveCalendarFile) {
    message = QStringLiteral("Save the calendar file, then import it into your calendar program.");
    offer = QStringLiteral("Save Calendar File\u2026");
  } else {
    message = QStringLiteral("Show \u201C") + name +
              QStringLiteral("\u201D in the file manager to open it with another program.");
    offer = QStringLiteral("Show in File Manager");
  }
  QMessageBox* box = makeAlert(QMessageBox::Warning, noProgramText(file), message, parent);
  box->setObjectName(QStringLiteral("noProgramAlert"));
  QPushButton* other = nullptr;
  if (!offer.isEmpty()) {
    other = box->addButton(offer, QMessageBox::AcceptRole);
    other->setObjectName(QStringLiteral("noProgramFallback"));
    // The parent window is captured rather than the box, because the box is deleted on close and
    // whatever the fallback opens must outlive it. It may be null when the alert has no parent.
    QObject::connect(other, &QPushButton::clicked, box, [file, fallback, window = box->parentWidget()] {
      if (fallback == Fallback::saveCalendarFile)
        saveCopy(file, window);
      else
        reveal({file}, window);
    });
  }
  QPushButton* close = box->addButton(other ? QMessageBox::Cancel : QMessageBox::Ok);
  // Pressing Return therefore takes the offered fallback, not Cancel.
  box->setDefaultButton(other ? other : close);
  box->open();
  return false;
}

bool openAddress(const QUrl& url, QWidget* parent) {
  if (services().openUrl && services().openUrl(url)) return true;
  // The address goes into the message, where toDisplayString leaves out any password it contains.
  QMessageBox* box =
      makeAlert(QMessageBox::Warning, QStringLiteral("No web browser on this computer opens the address."),
                url.toDisplayString(), parent);
  box->setObjectName(QStringLiteral("noProgramAlert"));
  box->addButton(QMessageBox::Ok);
  box->open();
  return false;
}

void reveal(const QStringList& files, QWidget* parent) {
  // The code below takes the first entry, which an empty list does not have.
  if (files.isEmpty()) return;
  QStringList uris;
  // Full encoding yields plain ASCII URIs, with a space written as %20.
  for (const QString& file : files) uris.append(fileUrl(toPath(file)).toString(QUrl::FullyEncoded));
  if (services().showItems && services().showItems(uris)) return;
  // Only one folder is opened, so with files from several folders just the first file's is shown.
  const std::filesystem::path folder = toPath(files.front()).parent_path();
  if (services().openUrl && services().openUrl(fileUrl(folder))) return;
  sayWhere(files.front(), parent);
}

void sayWhere(const QString& item, QWidget* parent) {
  // Without a file manager the place is still worth knowing, and its path worth having to paste.
  std::error_code error;
  // A bare relative name such as "report.pdf" has an empty parent path; making it absolute against
  // the working directory gives a folder to name.
  const std::filesystem::path path = std::filesystem::absolute(toPath(item), error);
  const bool folder = std::filesystem::is_directory(path, error);
  // A folder is described by its own path, a file by the folder that holds it. The same text is
  // what the button copies.
  const QString place = shownPath(folder ? path : path.parent_path());
  const QString name = QStringLiteral("\u201C") + shownFileName(path) + QStringLiteral("\u201D");
  QMessageBox* box = makeAlert(QMessageBox::Warning,
                               folder ? QStringLiteral("No file manager could show the folder.")
                                      : QStringLiteral("No file manager could show the file."),
                               (folder ? QStringLiteral("The folder ") + name + QStringLiteral(" is at ")
                                       : name + QStringLiteral(" is in ")) +
                                   place + QLatin1Char('.'),
                               parent);
  box->setObjectName(QStringLiteral("noFileManagerAlert"));
  QPushButton* copy = box->addButton(QStringLiteral("Copy Folder Path"), QMessageBox::ActionRole);
  copy->setObjectName(QStringLiteral("copyFolderPath"));
  // The path is captured by value because the alert is still open after this function returns.
  QObject::connect(copy, &QPushButton::clicked, box, [place] { QApplication::clipboard()->setText(place); });
  box->setDefaultButton(box->addButton(QMessageBox::Ok));
  box->open();
}

bool startProgram(const QString& program, const QStringList& arguments, const QString& folder, bool itself) {
  std::vector<std::string> words;
  // Each argument stays a separate string, so one containing spaces is not split or quoted here.
  for (const QString& argument : arguments) words.push_back(argument.toStdString());
  return platform::startProgram(program.toStdString(), words, folder.toStdString(), itself);
}

}  // namespace orvane::app::DesktopOpen
