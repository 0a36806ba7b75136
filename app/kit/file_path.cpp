/*
 * Keeps one text form for paths, the storable one: fromPath writes it, toPath reads it back, and
 * the shown forms are made from it for display only. URLs and opened files start from the path's
 * own bytes instead, so a name that is not UTF-8 still reaches its file.
 */
#include "kit/file_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include <QByteArray>
#include <QFile>

#include "core/text/file_read.h"
#include "core/text/utf8.h"
#include "kit/shown_text.h"

namespace orvane::app {

QString fromPath(const std::filesystem::path& path) {
  return QString::fromStdString(text::storableFileName(path.native()));
}

std::filesystem::path toPath(const QString& text) {
  return text::storedFile({}, text.toStdString());
}

QString shownPath(const QString& text) {
  return shownText(QString::fromStdString(text::shownFileName(text.toStdString())));
}

QString shownPath(const std::filesystem::path& path) {
  return shownText(QString::fromStdString(text::shownFileName(text::storableFileName(path.native()))));
}

QString shownFileName(const std::filesystem::path& path) {
  return shownPath(path.filename());
}

QUrl fileUrl(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path, error);
  // Everything but unreserved characters and the slash is escaped, so "a#b" becomes "a%23b" and
  // the "#" does not start a fragment.
  return QUrl::fromEncoded("file://" + QByteArray::fromStdString(absolute.native()).toPercentEncoding("/"));
}

std::filesystem::path urlPath(const QUrl& url) {
  if (!url.isLocalFile()) return {};
  // The path is taken still encoded and decoded as bytes: "%FF" gives back the byte 0xFF, which
  // decoding to a QString would lose.
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

std::unique_ptr<QFile> openRegularFile(const std::filesystem::path& path) {
  auto regular = text::openRegularFile(path);
  if (!regular) return nullptr;
  // A descriptor of its own for the QFile, which closes it.
  const int fd = ::fcntl(regular->fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  auto file = std::make_unique<QFile>();
  if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return nullptr;
  }
  return file;
}

}  // namespace orvane::app
