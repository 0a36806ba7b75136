#pragma once

// Every condition row of the owner's documents grouped into one entry per condition (by the
// identifying words of its name and by ICD-10 code), with its mentions, dates, weight, body
// region and activity, in display order; and the word, code and region rules the grouping uses.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clinical/clinical.h"

namespace orvane {

class Database;

namespace Clinical {

// One condition row of one document.
struct Mention {
  std::int64_t id = 0;  // position in the condition's mentionList, 0 for the newest
  std::string name;
  std::optional<std::string> original;
  std::string status;
  std::optional<std::string> visitDate;
  std::optional<std::string> onset;
  Source source;
  bool operator==(const Mention&) const = default;
};

struct Condition {
  std::string id;
  std::string name;
  std::vector<std::string> names;
  std::optional<std::string> icd10;
  std::string status;
  std::optional<std::string> firstDate;
  std::optional<std::string> onset;
  std::optional<std::string> firstMentioned;
  std::optional<std::string> lastDate;
  std::int64_t mentions = 0;
  std::int64_t documents = 0;
  Source source;
  std::vector<Mention> mentionList;
  std::optional<std::string> region;
  std::int64_t weight = 0;
  bool isActive = false;
  bool messagesOnly = false;
  bool operator==(const Condition&) const = default;
};

// Words that never identify a condition.
const std::set<std::string, std::less<>>& stopWords();
// Word stems (in their shortened form) that mark a different kind of a disorder.
const std::set<std::string, std::less<>>& differentKind();

// The identifying words of a condition name: parenthesised parts dropped, lower-cased, stop
// words dropped, synonyms unified, long words cut to 8 characters; every form of diabetes
// mellitus is {"diabetes"}.
std::set<std::string, std::less<>> tokens(std::string_view name);

// The normalised ICD-10 code: trimmed of "!", "?" and blanks, upper-cased, a dot after the third
// character of a bare code ("e119" gives "E11.9"). Nothing for a missing or empty code.
std::optional<std::string> cleanICD10(const std::optional<std::string>& code);

// The body region named by a condition's names ("Left shoulder", "Kidneys", "Bowel").
std::optional<std::string> region(std::string_view text);

// What the merging keeps from one read to the next: the rows it read, each with a digest of its
// cells but its document's title (read again where it changed), the identifying words each name
// gave and the code each ICD-10 text gave, so that a read after a write takes up only the rows the
// write added or changed and works out only the names and codes it has not met. Rows as they were
// are taken over; the merge runs over all rows again, as grouping depends on the order of every
// row. One read at a time may use it.
class ConditionsKeep {
 public:
  ConditionsKeep();
  ~ConditionsKeep();
  ConditionsKeep(const ConditionsKeep&) = delete;
  ConditionsKeep& operator=(const ConditionsKeep&) = delete;
  // The rows the last read worked a name or code out for.
  std::size_t lastRowsWorkedOut() const;
  // The rows the last read took up anew: new, changed, or all of them without a last read.
  std::size_t lastRowsRead() const;

  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// The merged list in display order. Never fails: a failing query gives the empty list. With a
// keep, what it holds serves, and it is left holding what this read met.
std::vector<Condition> conditions(Database& db, Instant today);
std::vector<Condition> conditions(Database& db, Instant today, ConditionsKeep* keep);
// The list as conditions() makes it with the keep, or nothing when it would be the list the last
// call with this keep made: the same rows in the same order, each dated as then, on the same day.
// The sources' titles aside: where a document was retitled since, the caller retitles that list.
std::optional<std::vector<Condition>> changedConditions(Database& db, Instant today, ConditionsKeep& keep);

}  // namespace Clinical
}  // namespace orvane
