/*
 * Decides whether a file may go to the desktop's opener and passes it on. open() asks
 * refusalToOpen() first and returns its sentence, so the desktop is called only when that check
 * gives nothing. The check looks at the file's status, then at four signs of a program: execute
 * bits, suffix, the type DesktopOpen reports and the type of the contents.
 */
#include "shell/file_actions.h"

#include <sys/stat.h>

#include <memory>

#include <QFile>
#include <QMimeDatabase>
#include <QMimeType>
#include <QSet>

#include "core/text/file_system.h"
#include "kit/file_path.h"

namespace orvane::app::FileActions {

namespace {

// Extensions the desktop would run rather than show.
const QSet<QString>& codeExtensions() {
  // Entries must be lower case and without a dot, because refusalToOpen() brings the suffix into
  // that form before it looks here.
  static const QSet<QString> set = {"desktop", "sh",       "bash", "zsh", "csh", "ksh",    "fish",
                                    "py",      "pyw",      "pl",   "rb",  "php", "js",     "mjs",
                                    "jar",     "exe",      "com",  "bat", "cmd", "msi",    "ps1",
                                    "vbs",     "appimage", "run",  "bin", "deb", "rpm",    "flatpakref",
                                    "snap",    "command",  "elf",  "so",  "out", "x86_64", "apk"};
  return set;
}

const QSet<QString>& codeMimeTypes() {
  static const QSet<QString> set = {"application/x-executable",
                                    "application/x-sharedlib",
                                    "application/x-pie-executable",
                                    "application/x-desktop",
                                    "application/x-shellscript",
                                    "text/x-shellscript",
                                    "application/x-perl",
                                    "text/x-python",
                                    "text/x-python3",
                                    "application/x-ruby",
                                    "application/x-ms-dos-executable",
                                    "application/x-msdownload",
                                    "application/javascript",
                                    "application/java-archive",
                                    "application/x-java-archive",
                                    "application/vnd.appimage",
                                    "application/x-executable-script"};
  return set;
}

bool isCode(const QMimeType& type) {
  if (!type.isValid()) return false;
  if (codeMimeTypes().contains(type.name())) return true;
  // A type missing from the list may still derive from a listed one, so its ancestors count as
  // well.
  for (const QString& parent : type.allAncestors())
    if (codeMimeTypes().contains(parent)) return true;
  return false;
}

// The type its first bytes give, whatever the name says: the desktop types a file by its name, and
// a program or a script named like a letter is still one.
QMimeType contentType(const std::filesystem::path& file) {
  // A file that cannot be opened gives an invalid type, which isCode() does not count as code; the
  // other signs then decide.
  const std::unique_ptr<QFile> opened = openRegularFile(file);
  if (!opened) return {};
  return QMimeDatabase().mimeTypeForData(opened.get());
}

}  // namespace

std::optional<QString> refusalToOpen(const std::filesystem::path& file) {
  const QString name = shownFileName(file);
  text::FileSystemCalls& calls = text::fileSystem();
  struct stat info {};
  if (calls.status(file, info) != 0)
    return QStringLiteral("The file \u201C") + name + QStringLiteral("\u201D is missing.");
  // Folders, pipes and devices stop here, before anything tries to read their contents.
  if (!S_ISREG(info.st_mode))
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D is not a regular file.");
  // Only the last extension counts, without its dot: "notes.txt.SH" gives "sh". A name without an
  // extension gives an empty suffix, which is not in the set.
  const QString suffix = shownPath(file.extension()).mid(1).toLower();
  // Where every file shows execute bits (exFAT, FAT, NTFS, many network shares) they say nothing,
  // and the name and the contents decide alone.
  const bool executable = (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 && calls.keepsModes(file);
  // The contents come last, so the file is read only when the cheaper signs found nothing.
  const bool code = executable || codeExtensions().contains(suffix) ||
                    isCode(DesktopOpen::mimeTypeOf(file)) || isCode(contentType(file));
  if (!code) return std::nullopt;
  return QStringLiteral("\u201C") + name +
         QStringLiteral(
             "\u201D could run a program when opened, so it is not opened. Use Show in File Manager "
             "to look at it.");
}

Desktop& desktop() {
  return DesktopOpen::services();
}

// An empty result means that the file was handed over, not that a program showed it.
std::optional<QString> open(const std::filesystem::path& file, QWidget* parent) {
  if (auto refusal = refusalToOpen(file)) return refusal;
  DesktopOpen::open(fromPath(file), parent);
  return std::nullopt;
}

// Has no refusal check, because showing a file does not open it; the refusal text itself sends the
// user here.
void reveal(const std::vector<std::filesystem::path>& files, QWidget* parent) {
  QStringList paths;
  for (const auto& file : files) paths.append(fromPath(file));
  DesktopOpen::reveal(paths, parent);
}

}  // namespace orvane::app::FileActions
