#pragma once

// What a reload reads to tell whether the heavy parts of its snapshot changed since the last one:
// digests of the rows each part is made from, taken as the rows stream past (nothing of them is
// kept), so that a part whose rows are as they were is kept instead of being made again. A library
// of tens of thousands of documents is reread in a fraction of what merging its lists costs.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QVector>

#include "core/clinical/clinical_support.h"
#include "core/clinical/conditions.h"
#include "core/clinical/medications.h"
#include "core/library/duplicate_groups.h"
#include "model/doc_row.h"

namespace orvane {
class Database;
class RowView;
}  // namespace orvane

namespace orvane::app {

struct ClinicalCollections;
struct ReloadKeep;

using RowDigest = Clinical::support::RowDigest;

// What the merged medications and conditions are made from: their rows, the visit dates that date
// undated mentions, each document's part in them (included or not, date, path) and the day their
// activity was judged on. The documents' titles only name the sources: a change of titles alone
// is given as the titles that changed.
struct ClinicalInputs {
  RowDigest medications;
  RowDigest conditions;
  RowDigest events;
  RowDigest documents;
  std::string today;
  bool readable = false;
  // A digest of each document's id with one of its title, ordered, to tell which titles changed.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> titles;
  // The documents whose title differs from `previous` (id → title), new documents among them.
  std::map<std::string, std::string> changedTitles;

  // Never fails: a statement that fails leaves the inputs unreadable, equal to nothing.
  static ClinicalInputs read(Database& db, std::string today, const ClinicalInputs* previous);
  // Everything but the titles as it was in `other`.
  bool sameRows(const ClinicalInputs& other) const;
};

// The document list's statement, read row by row: a row as the last read found it gives the row
// made then (shared, not made again), so that a reload after one document changed turns one row
// into a DocRow, not every row. Throws DatabaseError.
QVector<DocRow> readDocuments(Database& db, ReloadKeep* keep);
extern const char* const kDocumentListStatement;

// What a reload keeps of the last one, for the next one to compare with. Reached only from the one
// reload that runs at a time; the lock guards a library switch's late load.
struct ReloadKeep {
  std::mutex mutex;
  std::optional<ClinicalInputs> clinicalInputs;
  std::shared_ptr<const ClinicalCollections> clinical;
  // The rows the merged lists read and what they worked out of their texts, for a load after
  // rows changed.
  Clinical::MedicationsKeep medicationTexts;
  Clinical::ConditionsKeep conditionTexts;
  // The last document list and each row's digest, in its order, under a lock of their own: the
  // list is read beside the lists above.
  std::mutex documentsMutex;
  QVector<DocRow> documents;
  std::vector<RowDigest> documentDigests;
  // The likely duplicates as the last count found them, under a lock of their own: the count runs
  // beside the reload.
  struct Duplicates {
    std::mutex mutex;
    DuplicateGroups groups;
  } duplicates;
};

}  // namespace orvane::app
