#pragma once

// The share package for a doctor: one zip file whose top folder "Health summary <day>" holds the
// summary's PDF, a Contents.txt and a "Source documents" folder with copies of the chosen
// documents. The plan is made on the GUI thread; the archive is written on a worker, to a
// temporary file beside the destination that is read back before it is renamed into place.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include "model/doc_row.h"
#include "model/document_order.h"

namespace orvane::app::SharePackage {

// The documents of the given ids that the library holds, newest first (undated last, equal dates
// in the order given).
QVector<DocRow> citedDocuments(const QStringList& ids, const DocumentsByID& byID);

// A file name that can stand in a folder: separators, control characters and characters other
// systems refuse become "_", leading dots and surrounding blanks go; never empty.
QString safeFileName(const QString& name);
// The name of a document inside the package: its safe file name, or "base (j).ext" with the
// first j from 2 that no earlier name (compared in lower case) holds. Records the name as used.
QString uniqueName(const QString& filename, QSet<QString>& used);

QString topFolderName(const QString& generatedOn);

struct Entry {
  QString name;  // inside "Source documents"
  QString title;
  std::optional<QString> docDate;
  std::filesystem::path source;
};

// One document chosen for the package, with where its file lies (nothing when it is outside the
// records folder or no library is open).
struct Chosen {
  DocRow row;
  std::optional<std::filesystem::path> file;
};

struct Plan {
  std::filesystem::path work;  // the private work folder
  std::filesystem::path top;   // work / "Health summary <day>"
  std::filesystem::path destination;
  std::vector<Entry> entries;
  QStringList missing;  // titles of chosen documents whose file is missing
  std::filesystem::path pdf() const { return top / "Health summary.pdf"; }
};

// The contents list: what the package holds and, when chosen files were missing, which.
QString contentsText(const QString& generatedOn, const std::vector<Entry>& entries,
                     const QStringList& missing);

// Creates the work folder (private, 0700) with the top folder and "Source documents" in the
// system's temporary folder, and names the chosen documents whose files exist. Throws Error; the
// work folder is removed again then.
Plan prepare(const QString& generatedOn, const std::vector<Chosen>& chosen,
             const std::filesystem::path& destination);
// Writes Contents.txt into the top folder. Throws Error.
void writeContents(const Plan& plan, const QString& generatedOn);

// Zips the top folder with the documents into a temporary file beside the destination, checks
// the archive, renames it over the destination and removes the work folder. Returns the number
// of documents packed. Throws Error (Cancelled when stopped); the destination is then untouched.
int write(const Plan& plan, std::stop_token stop);

// Removes a work folder, ignoring failures.
void discard(const std::filesystem::path& work);

// "Saved <file> (summary + n documents)", with the missing ones named.
QString savedMessage(const QString& fileName, int copied, const QStringList& missing);

}  // namespace orvane::app::SharePackage
