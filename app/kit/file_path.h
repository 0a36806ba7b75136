#pragma once

// Paths between the core and Qt, byte for byte. A file name that is not UTF-8 (a disk written on
// an old system) crosses as text holding a stand-in character for each byte that does not decode,
// and comes back as the same bytes; QString::fromStdString and QFile::decodeName would make those
// bytes U+FFFD, and the file would no longer be found. Qt's own file classes cannot reach such a
// name at all, so a file is opened, and named to the desktop, through these helpers.

#include <filesystem>
#include <memory>

#include <QString>
#include <QUrl>

class QFile;

namespace orvane::app {

// The path as text that gives it back whole through toPath.
QString fromPath(const std::filesystem::path& path);
std::filesystem::path toPath(const QString& text);

// A path as the program keeps it (fromPath, a document's stored path) as the user sees it: each
// byte that does not decode U+FFFD, then in the one shown form of outside text (shownText), so
// that a name cannot break its line or pass for another name or type. A file name the library
// holds as text (a document's `filename`) is shown with shownText itself. For showing only:
// every file operation keeps the real name.
QString shownPath(const QString& text);
QString shownPath(const std::filesystem::path& path);
QString shownFileName(const std::filesystem::path& path);

// The file URL of exactly these bytes (percent-encoded as they are), and the path of a file URL;
// an empty path for any other URL.
QUrl fileUrl(const std::filesystem::path& path);
std::filesystem::path urlPath(const QUrl& url);

// The file open for reading when it is a regular file (links followed), else null: a pipe or a
// device named like a document is never waited on or read.
std::unique_ptr<QFile> openRegularFile(const std::filesystem::path& path);

}  // namespace orvane::app
