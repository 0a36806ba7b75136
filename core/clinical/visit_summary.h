#pragma once

// The content of the one-page summary the owner takes to a doctor's visit: profile, current,
// stopped and supply medications, active conditions and those raised only in e-mails, the
// latest key results, imaging with report excerpts, recent encounters and planned items; and its
// Markdown text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clinical/clinical.h"
#include "core/clinical/conditions.h"
#include "core/clinical/medications.h"

namespace orvane {

class Database;
class Library;

struct VisitSummary {
  // One imaging study as the summary shows it.
  struct Imaging {
    std::string id;
    std::string title;
    std::optional<std::string> date;
    std::optional<std::string> detail;
    std::optional<Clinical::Source> source;
    bool isReport = false;
    std::vector<std::string> keywords;

    // Whole sentences of the report within the budget of characters (sentences that name the
    // modality first when the text is not the study's own report); a first sentence longer than
    // the budget is cut at a blank and ends in "…". Nothing exactly when there is no detail.
    std::optional<std::string> focusedDetail(std::int64_t budget) const;
  };

  // One dated encounter or planned item.
  struct Dated {
    std::string date;
    std::string title;
    Clinical::Source source;
    // date|title|docID|page
    std::string id() const;
  };

  // The newest value of one key measurement with the value before it.
  struct Result {
    std::string name;
    std::string value;
    std::string unit;
    std::optional<std::string> date;
    std::optional<std::string> flag;
    std::optional<std::string> refRange;
    std::optional<std::string> previous;
    std::optional<std::string> previousDate;
    Clinical::Source source;
    const std::string& id() const { return name; }
  };

  std::string generatedOn;
  std::vector<std::string> profile;
  std::vector<Clinical::Medication> medications;
  std::vector<Clinical::Medication> supplies;
  std::vector<Clinical::Condition> conditions;
  std::vector<Result> results;
  std::vector<Imaging> imaging;
  std::vector<Dated> encounters;
  std::vector<Dated> upcoming;
  std::vector<Clinical::Condition> raised;
  std::vector<Clinical::Medication> stopped;

  // Reads the library's database only; never fails (a failing query leaves its part empty).
  static VisitSummary build(const Library& library, Clinical::Instant today);

  static std::vector<Clinical::Medication> currentMedications(Database& db, Clinical::Instant today);
  // Named apart from the `supplies` field, which C++ does not let a static function share.
  static std::vector<Clinical::Medication> suppliesInUse(Database& db, Clinical::Instant today);
  static std::vector<Clinical::Condition> activeConditions(Database& db, Clinical::Instant today);
  static std::vector<Clinical::Condition> raisedInMessages(Database& db, Clinical::Instant today);

  // The fourteen key measurements, in the summary's order; "Blood pressure" pairs systolic and
  // diastolic.
  static const std::vector<std::string>& keyResults();
  // At most one entry per name, in the order of the names; a name without a value gives none.
  // Only the owner's results count: another person's documents are left out.
  static std::vector<Result> latestResults(Database& db, const std::vector<std::string>& names);

  // The summary as Markdown text, without a final line feed.
  std::string markdown() const;
};

}  // namespace orvane
