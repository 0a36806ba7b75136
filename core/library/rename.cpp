/*
 * Renames a document's file on disk and brings its record and the database along, and proposes a
 * file name built from a document's date and title. rename() checks the new name before it touches
 * anything, then moves the file, then writes the record and last updates the database, so a
 * refused or failed move leaves record and database as they were. The old path comes from the
 * record and has to pass documentFile() first. suggestedFilename() changes nothing and gives no
 * name when the record or its row is missing or the query fails.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/library/library.h"
#include "core/library/management_error.h"
#include "core/platform/file_moves.h"
#include "core/text/folding.h"
#include "core/text/utf8.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// What follows the last "." of a file name; nothing when there is none or nothing follows it.
std::optional<std::string> pathExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A dot in first place starts a hidden file's name, so ".pdf" counts as a name without an
  // extension.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

}  // namespace

// A record file edited by hand or carried over from elsewhere must not make the library move or
// open files outside the records folder.
fs::path Library::documentFile(const RecordFile& record) const {
  if (auto file = paths_.checkedAbsolute(record.path)) return *file;
  throw LibraryError("The file of document " + record.id + " (" + record.path +
                     ") is not inside the records folder.");
}

std::string Library::rename(std::string_view id, std::string_view to) {
  const std::optional<RecordFile> record = loadRecord(id);
  if (!record) throw ManagementError::notFound(id);

  std::string name(text::trimWhiteSpace(to));
  // A NUL would cut the name short on its way to the file system; a name that is not UTF-8
  // cannot be stored in the record, so the file must not move to it.
  if (name.empty() || name.find('/') != std::string::npos || name.starts_with('.') ||
      name.find('\0') != std::string::npos || !text::isValidUtf8(name))
    throw ManagementError::invalidName();

  // The old extension survives the rename: for "scan.pdf", "March" becomes "March.pdf" and
  // "March.txt" becomes "March.txt.pdf", while "March.PDF" stands because case is ignored.
  if (const auto oldExtension = pathExtension(record->filename)) {
    const auto newExtension = pathExtension(name);
    if (!newExtension || text::lowercase(*newExtension) != text::lowercase(*oldExtension))
      name += "." + *oldExtension;
  }

  const fs::path oldFile = documentFile(*record);
  const fs::path newFile = oldFile.parent_path() / name;
  if (newFile == oldFile) return record->path;

  bool sameFile = false;
  struct stat existing {};
  // lstat also sees a symbolic link whose target is gone, so such a link counts as a taken name.
  if (::lstat(newFile.c_str(), &existing) == 0) {
    // Only a change of letter case on a volume that ignores case finds the file itself there.
    struct stat current {};
    // Device and inode alone would not do: a hard link under a different name shares both.
    sameFile = text::lowercase(newFile.string()) == text::lowercase(oldFile.string()) &&
               ::lstat(oldFile.c_str(), &current) == 0 && current.st_dev == existing.st_dev &&
               current.st_ino == existing.st_ino;
    if (!sameFile) throw ManagementError::exists(name);
  }

  std::error_code moved;
  // A change of case needs the plain rename, since a move that refuses taken names could refuse
  // the file's own.
  if (sameFile) {
    if (::rename(oldFile.c_str(), newFile.c_str()) != 0) moved = {errno, std::generic_category()};
  } else {
    // Another file may have appeared since the lstat, so the move itself must refuse to replace;
    // that case ends in the same "exists" error.
    moved = platform::moveNoReplace(oldFile, newFile);
  }
  if (moved == std::errc::file_exists) throw ManagementError::exists(name);
  if (moved)
    throw LibraryError("Could not rename \u201C" + record->filename + "\u201D: " + moved.message() + ".");

  const std::string newPath = paths_.relative(newFile);
  mutateRecord(
      id,
      [&](RecordFile& again) {
        again.path = newPath;
        again.filename = name;
      },
      UnreadableRecord::skip);

  db_->transaction([&] {
    // A leftover row for the new path goes first, or the update would leave two rows for one path.
    // The second condition spares the document's own row when both paths are equal.
    db_->run("DELETE FROM file_cache WHERE path = ? AND path <> ?", {newPath, record->path});
    db_->run("UPDATE file_cache SET path = ? WHERE path = ?", {newPath, record->path});
    index(id);
  });
  clearUnindexed(id);
  return newPath;
}

std::optional<std::string> Library::suggestedFilename(std::string_view id) const {
  const std::optional<RecordFile> record = loadRecord(id);
  if (!record) return std::nullopt;
  std::optional<std::string> title;
  std::optional<std::string> date;
  try {
    const std::vector<Row> rows = db_->query("SELECT title, doc_date FROM documents WHERE id = ?", {id});
    if (rows.empty()) return std::nullopt;
    title = rows.front().string("title");
    date = rows.front().string("doc_date");
  } catch (const DatabaseError&) {
    return std::nullopt;
  }

  std::string datePart;
  if (date) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= date->size()) {
      std::size_t end = date->find('-', start);
      if (end == std::string::npos) end = date->size();
      if (end > start) pieces.push_back(date->substr(start, end - start));
      start = end + 1;
    }
    if (pieces.size() == 3) {
      // A full date joins month and day: "2024-05-17" gives "2024-0517", while "2024-05" stays as
      // it is.
      datePart = pieces[0] + "-" + pieces[1] + pieces[2];
    } else {
      for (const std::string& piece : pieces) datePart += (datePart.empty() ? "" : "-") + piece;
    }
  }

  static const std::vector<std::string_view> stopWords{"and", "the", "for", "with", "of", "a",
                                                       "an",  "to",  "in",  "on",   "dr", "mudr"};
  std::string titlePart;
  int words = 0;
  for (const std::string& word : text::alphanumericWords(text::fold(title.value_or(record->filename)))) {
    if (std::find(stopWords.begin(), stopWords.end(), word) != stopWords.end()) continue;
    // Stop words were skipped before this count, so up to five meaningful words are kept.
    if (words++ == 5) break;
    titlePart += (titlePart.empty() ? "" : "-") + word;
  }

  // With the date 2024-05-17, the title "results of the blood test" and a file "scan.PDF", the
  // result is "2024-0517-results-blood-test.pdf".
  std::string result = datePart;
  if (!titlePart.empty()) result += (result.empty() ? "" : "-") + titlePart;
  if (result.empty()) return std::nullopt;
  if (const auto extension = pathExtension(record->filename)) {
    result += '.';
    result += text::lowercase(*extension);
  }
  return result;
}

}  // namespace orvane
