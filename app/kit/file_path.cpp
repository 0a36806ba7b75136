#include "kit/file_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <system_error>

#include <QByteArray>
#include <QFile>

#include "core/text/file_read.h"
#include "core/text/utf8.h"

namespace orvane::app {

QString fromPath(const std::filesystem::path& path) {
  return QString::fromStdString(text::storableFileName(path.native()));
}

std::filesystem::path toPath(const QString& text) {
  return text::storedFile({}, text.toStdString());
}

namespace {

// Names of the C0 controls, as their control pictures abbreviate them (TAB for the tabulation).
constexpr std::array<const char*, 32> controlNames = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                                      "BS",  "TAB", "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                                      "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                                      "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// Characters that change how the text around them is laid out while showing nothing themselves.
bool directionOrLineBreak(char16_t c) {
  return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

// A control is shown by its name between "‹" and "›", which every desktop font draws (no font a
// desktop installs has the control pictures); C1 controls, and the private characters that would
// look like bytes of an undecodable name, by their code points.
QString visibleCharacters(const QString& text) {
  QString out;
  out.reserve(text.size() + 8);
  const auto named = [&](const QString& name) {
    out += QChar(0x2039);
    out += name;
    out += QChar(0x203A);
  };
  for (const QChar character : text) {
    const char16_t c = character.unicode();
    if (c < controlNames.size())
      named(QLatin1String(controlNames[c]));
    else if (c == 0x7f)
      named(QStringLiteral("DEL"));
    else if ((c >= 0x80 && c < 0xa0) || (c >= 0xf780 && c <= 0xf7ff))
      named(QStringLiteral("U+%1").arg(uint(c), 4, 16, QChar(u'0')).toUpper());
    else if (directionOrLineBreak(c))
      out += QChar(QChar::ReplacementCharacter);
    else
      out += character;
  }
  return out;
}

}  // namespace

QString shownPath(const QString& text) {
  return visibleCharacters(QString::fromStdString(text::shownFileName(text.toStdString())));
}

QString shownPath(const std::filesystem::path& path) {
  return visibleCharacters(
      QString::fromStdString(text::shownFileName(text::storableFileName(path.native()))));
}

QString shownFileName(const std::filesystem::path& path) {
  return shownPath(path.filename());
}

QUrl fileUrl(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path, error);
  return QUrl::fromEncoded("file://" + QByteArray::fromStdString(absolute.native()).toPercentEncoding("/"));
}

std::filesystem::path urlPath(const QUrl& url) {
  if (!url.isLocalFile()) return {};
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
