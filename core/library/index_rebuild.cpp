#include "core/library/library.h"
#include "core/store/schema.h"

namespace orvane {

Library::RebuildSummary Library::rebuildIndex(
    const std::function<void(std::size_t done, std::size_t total)>& progress) {
  RebuildSummary summary;
  const std::vector<std::string> ids = allRecordIDs();
  const std::optional<std::string> ownerYear = resolveOwnerBirthYear(ids);
  const MailImport::Rules people = peopleRules();

  Database& db = *db_;
  db.transaction([&] {
    summary = RebuildSummary{};
    Schema::clearIndex(db);
    std::size_t done = 0;
    for (const std::string& id : ids) {
      // Each document is a savepoint of its own: one that cannot be indexed (a damaged record,
      // rows the database refuses) is left out and reported, and the rest are still indexed. An
      // interrupted connection ends the whole rebuild, which then leaves the old index in place.
      try {
        if (index(id, ownerYear, people)) ++summary.indexed;
      } catch (const DatabaseError& error) {
        if (error.byInterrupt()) throw;
        summary.failedIds.push_back(id);
      } catch (const Error&) {
        summary.failedIds.push_back(id);
      }
      if (progress) progress(++done, ids.size());
    }
    propagateAboutOther();
    // The full-text index now holds the new rows in several segments and, for a library indexed
    // before, the old rows with their deletion marks; merged, every search reads one list per word.
    Schema::mergeSearchIndex(db);
  });

  summary.scan = scan();
  return summary;
}

}  // namespace orvane
