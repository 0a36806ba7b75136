/*
 * Changes the user's part of library records in batches: the ignored mark, tags, and the link from
 * a duplicate to its kept document. The batch methods pass each id through one shared edit step
 * and return how many unreadable records were passed over, so one damaged file does not stop the
 * rest. Tag counts and version lists are read from the documents table instead of the records. Tag
 * changes that concern the forwarded-mail marks are followed by one indexing pass over the
 * affected documents.
 */
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>

#include "core/library/indexing.h"
#include "core/library/library.h"
#include "core/library/management_error.h"
#include "core/text/folding.h"

namespace orvane {

namespace {

// Equal under full Unicode case folding ("Lab" and "LAB", "straße" and "STRASSE").
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  const auto unicode = [](std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  };
  // Folding can change the length ("straße" has 6 letters, "STRASSE" 7), so neither a length check
  // nor a byte comparison could stand in for this.
  return unicode(a).caseCompare(unicode(b), U_FOLD_CASE_DEFAULT) == 0;
}

bool containsIgnoringCase(const std::vector<std::string>& list, std::string_view tag) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& t) { return equalIgnoringCase(t, tag); });
}

// The record edit of document management: a missing record is skipped, an unreadable one too,
// giving 1 so the batch can tell how many it passed over.
std::int64_t editRecord(Library& library, std::string_view id,
                        const std::function<void(UserEdits&)>& change) {
  // Only the unreadable case is caught. Another exception leaves the caller's loop, after earlier
  // ids have already had their edit.
  try {
    library.updateUserEdits(id, change, Library::UnreadableRecord::fail);
    return 0;
  } catch (const UnreadableRecordError&) {
    return 1;
  }
}

}  // namespace

std::int64_t Library::setIgnored(const std::vector<std::string>& ids, bool ignored) {
  std::int64_t skipped = 0;
  for (const std::string& id : ids) {
    skipped += editRecord(*this, id, [&](UserEdits& user) {
      // Never written as false: not ignoring is the absence of the mark.
      user.ignored = ignored ? std::optional<bool>(true) : std::nullopt;
    });
  }
  return skipped;
}

std::int64_t Library::addTags(const std::vector<std::string>& tags, const std::vector<std::string>& ids) {
  std::vector<std::string> cleaned;
  for (const std::string& tag : tags) {
    std::string clean(text::trimSpacesAndTabs(tag));
    // A comma separates tags in the documents table, and allTags splits there, so "lab,2021" is
    // kept as the single tag "lab 2021".
    std::replace(clean.begin(), clean.end(), ',', ' ');
    if (!clean.empty()) cleaned.push_back(std::move(clean));
  }
  if (cleaned.empty()) return 0;

  std::int64_t skipped = 0;
  for (const std::string& id : ids) {
    // The check sees tags added a moment ago, so "Lab" and "LAB" in one call add just the first,
    // and a spelling already on the record stays.
    skipped += editRecord(*this, id, [&](UserEdits& user) {
      for (const std::string& tag : cleaned)
        if (!containsIgnoringCase(user.tags, tag)) user.tags.push_back(tag);
    });
  }
  // Runs once after the loop, whether or not a record really changed. Its skips are added to the
  // total, which can therefore exceed the number of ids.
  if (Indexing::taggedMine(cleaned)) skipped += refreshForwardedMarks();
  return skipped;
}

// Names are matched as given, without the trimming and comma replacement of addTags, so pass them
// as stored. Case does not matter: "lab" removes "Lab" and "LAB" alike.
std::int64_t Library::removeTags(const std::vector<std::string>& tags, const std::vector<std::string>& ids) {
  std::int64_t skipped = 0;
  for (const std::string& id : ids) {
    skipped += editRecord(*this, id, [&](UserEdits& user) {
      std::erase_if(user.tags, [&](const std::string& tag) { return containsIgnoringCase(tags, tag); });
    });
  }
  if (Indexing::taggedMine(tags)) skipped += refreshForwardedMarks();
  return skipped;
}

std::vector<Library::TagCount> Library::allTags() const {
  std::map<std::string, std::int64_t> counts;
  try {
    for (const Row& row :
         db_->query("SELECT tags FROM documents WHERE tags IS NOT NULL AND status <> 'missing'")) {
      const std::string tags = row.string("tags").value_or("");
      std::size_t start = 0;
      while (start <= tags.size()) {
        std::size_t end = tags.find(',', start);
        // Without this the last tag would end at npos, and end + 1 would wrap to 0 and start the
        // loop over forever. For "a,,b" the empty piece between the commas is not counted.
        if (end == std::string::npos) end = tags.size();
        if (end > start) ++counts[tags.substr(start, end - start)];
        start = end + 1;
      }
    }
  } catch (const DatabaseError&) {
    return {};
  }
  std::vector<TagCount> result;
  for (auto& [name, count] : counts) result.push_back({name, count});
  // The map gave name order; a stable sort by count keeps it among equal counts.
  std::stable_sort(result.begin(), result.end(),
                   [](const TagCount& a, const TagCount& b) { return a.count > b.count; });
  return result;
}

std::int64_t Library::refreshForwardedMarks() {
  std::int64_t skipped = 0;
  for (const Row& row : db_->query("SELECT id FROM documents WHERE about_other LIKE 'Its attachment%'")) {
    const auto id = row.string("id");
    if (!id) continue;
    // One damaged e-mail record must not keep the others from being marked again.
    try {
      index(*id);
    } catch (const UnreadableRecordError&) {
      ++skipped;
    }
  }
  // Waits until the whole loop is through, and runs even when some records were skipped.
  propagateAboutOther();
  return skipped;
}

// The kept record is held in memory while it gathers tags and notes, and saved at the end. If B
// was a version of A and A is merged into B, the versions of A can include B itself, which is then
// pointed at itself until that final save clears it. Unreadable records met while linking are
// passed over without a count.
void Library::merge(const std::vector<std::string>& ids, std::string_view into) {
  std::optional<RecordFile> kept = loadRecord(into);
  if (!kept) throw ManagementError::notFound(into);
  const std::string keptId(into);
  kept->user.duplicateOf.reset();
  kept->user.ignored.reset();

  for (const std::string& other : ids) {
    if (other == keptId) continue;
    const std::optional<RecordFile> record = loadRecord(other);
    if (!record) continue;

    UserEdits& keptEdits = kept->user;
    for (const std::string& tag : record->user.tags) {
      // This comparison is exact, unlike the one in addTags, so "Lab" and "LAB" both end up on the
      // kept document.
      if (std::find(keptEdits.tags.begin(), keptEdits.tags.end(), tag) == keptEdits.tags.end())
        keptEdits.tags.push_back(tag);
    }
    const std::string notes = record->user.notes.value_or("");
    const std::string keptNotes = keptEdits.notes.value_or("");
    // Notes already contained in the kept ones are not appended, so repeating a merge does not
    // double them: "b" adds nothing to "a\nb".
    if (!notes.empty() && keptNotes.find(notes) == std::string::npos)
      keptEdits.notes = keptNotes.empty() ? notes : keptNotes + "\n" + notes;

    editRecord(*this, other, [&](UserEdits& user) { user.duplicateOf = keptId; });

    // Versions stay one level deep: the other's own versions now belong to the kept document.
    for (const std::string& version : versions(other))
      editRecord(*this, version, [&](UserEdits& user) { user.duplicateOf = keptId; });
  }

  // Written last, so the record built here replaces whatever the steps above wrote to it.
  saveRecord(*kept);
  index(keptId);
}

// Clears just the link. Tags and notes that merge copied stay with the kept document, and versions
// that merge moved there do not return to their former parent.
std::int64_t Library::unmerge(const std::vector<std::string>& ids) {
  std::int64_t skipped = 0;
  for (const std::string& id : ids)
    skipped += editRecord(*this, id, [](UserEdits& user) { user.duplicateOf.reset(); });
  return skipped;
}

// Finds documents that point directly at this one. A database error gives an empty list, in which
// case merge moves no versions.
std::vector<std::string> Library::versions(std::string_view of) const {
  std::vector<std::string> found;
  try {
    for (const Row& row :
         db_->query("SELECT id FROM documents WHERE duplicate_of = ? ORDER BY filename", {of}))
      if (auto id = row.string("id")) found.push_back(std::move(*id));
  } catch (const DatabaseError&) {
    return {};
  }
  return found;
}

}  // namespace orvane
