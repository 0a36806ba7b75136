#pragma once

// Every medication row of the owner's documents merged into one entry per drug: brand and
// generic names, combinations in any order and plurals meet under one key; the newest mention
// gives most values, with the dose history and the timeline marks of all mentions.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clinical/clinical.h"

namespace orvane {

class Database;

namespace Clinical {

enum class MedicationKind { medication, supply, vaccine, supplement, unspecified };

// "medication", "supply", "vaccine", "supplement", "unspecified".
std::string_view rawValue(MedicationKind kind);
// Exactly one of the five raw values (case-sensitive); nothing for any other text.
std::optional<MedicationKind> medicationKind(std::string_view raw);

// One step of a drug's dose over time; consecutive mentions of one dose, status and product merge.
struct DoseEntry {
  std::int64_t id = 0;
  std::optional<std::string> date;
  std::string product;
  std::string dose;
  std::string status;
  Source source;
  std::optional<std::string> until;
  std::int64_t repeats = 1;
  bool operator==(const DoseEntry&) const = default;
};

// One dated mention on the medication timeline.
struct Mark {
  std::string date;
  std::string status;
  bool taking = false;
  bool operator==(const Mark&) const = default;
};

struct Medication {
  std::string id;
  std::string name;
  std::vector<std::string> names;
  std::string detail;
  std::optional<std::string> detailDate;
  std::string status;
  std::optional<std::string> firstDate;
  std::optional<std::string> lastDate;
  std::int64_t mentions = 0;
  std::vector<std::string> dates;
  Source source;
  Source firstSource;
  MedicationKind kind = MedicationKind::medication;
  std::optional<std::string> courseEnds;
  bool isActive = false;
  std::vector<DoseEntry> doseHistory;
  std::vector<Mark> marks;
  std::optional<std::string> takenFrom;
  bool startStated = false;
  std::optional<Source> takenSource;
  bool operator==(const Medication&) const = default;
};

// What the merging keeps from one read to the next: the rows it read, each with a digest of its
// cells but its document's title (read again where it changed), and what each name, dose and
// frequency gave, so that a read after a write takes up only the rows the write added or changed
// and works out only the texts it has not met. Rows as they were are taken over; the merge runs
// over all rows again, as keys and order depend on every row. One read at a time may use it.
class MedicationsKeep {
 public:
  MedicationsKeep();
  ~MedicationsKeep();
  MedicationsKeep(const MedicationsKeep&) = delete;
  MedicationsKeep& operator=(const MedicationsKeep&) = delete;
  // The rows the last read worked a name out for.
  std::size_t lastRowsWorkedOut() const;
  // The rows the last read took up anew: new, changed, or all of them without a last read.
  std::size_t lastRowsRead() const;

  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// The merged list, entries ordered by their newest mention (newest first, undated last). Never
// fails: a failing query gives the empty list. With a keep, what it holds serves, and it is left
// holding what this read met.
std::vector<Medication> medications(Database& db, Instant today);
std::vector<Medication> medications(Database& db, Instant today, MedicationsKeep* keep);
// The list as medications() makes it with the keep, or nothing when it would be the list the last
// call with this keep made: the same rows in the same order, each dated as then, on the same day.
// The sources' titles aside: where a document was retitled since, the caller retitles that list.
std::optional<std::vector<Medication>> changedMedications(Database& db, Instant today, MedicationsKeep& keep);

}  // namespace Clinical
}  // namespace orvane

template <>
struct std::hash<orvane::Clinical::Mark> {
  std::size_t operator()(const orvane::Clinical::Mark& m) const noexcept;
};
