// The owner's birth year, the about-other note of a document, and its spread from an e-mail's
// attachments to the exported e-mail text.

#include <map>
#include <set>

#include "core/library/date_parsing.h"
#include "core/library/indexing.h"
#include "core/library/library.h"
#include "core/store/schema.h"
#include "core/text/folding.h"
#include "core/text/utf8.h"

namespace orvane {

namespace Indexing {

// Both years go in as given: "1950" and "1980" make "The patient named in it was born in 1950
// (you: 1980)."
std::string bornInNote(std::string_view birthYear, std::string_view ownerYear) {
  return "The patient named in it was born in " + std::string(birthYear) +
         " (you: " + std::string(ownerYear) + ").";
}

std::string aboutPersonNote(std::string_view name) {
  return "It is about " + std::string(name) + ", not you.";
}

// The attachment's own note is kept at the end, so the mail text also shows why the attachment
// counts as someone else's.
std::string attachmentNote(std::string_view attachmentNote) {
  return "Its attachment is another person's record. " + std::string(attachmentNote);
}

// The whole tag must match, in any letter case: "Mine" counts, "mineral" does not.
bool taggedMine(const std::vector<std::string>& tags) {
  for (const std::string& tag : tags)
    if (text::lowercase(tag) == "mine") return true;
  return false;
}

// No value means no note. The owner's own tag is checked first and overrules dates and names
// alike; `ownerYear` and `people` are callbacks, so their lookups run only when a document gets
// that far.
std::optional<std::string> aboutOtherNote(const RecordFile& record,
                                          const std::optional<Extraction>& extraction,
                                          const std::function<std::optional<std::string>()>& ownerYear,
                                          const std::function<const MailImport::Rules&()>& people) {
  if (taggedMine(record.user.tags)) return std::nullopt;
  if (!extraction) return std::nullopt;

  std::vector<std::string> births;
  // Set even for a birth date that does not normalize: once the owner's year is known, such a
  // document ends without a note instead of going on to the name check.
  bool anyBirth = false;
  for (const ExtractedDate& date : extraction->dates) {
    if (date.kind != "birth") continue;
    anyBirth = true;
    if (auto day = DateParsing::normalize(date.date)) births.push_back(std::move(*day));
  }
  // Without a birth date the owner year changes nothing, so it is not looked up. With one, the
  // birth date decides alone; one that cannot be read says nothing either way.
  if (const std::optional<std::string> owner = anyBirth ? ownerYear() : std::nullopt) {
    // One match is enough: with births in 1950 and 1980 and an owner born in 1980, the document
    // gets no note.
    for (const std::string& birth : births)
      if (birth.starts_with(*owner)) return std::nullopt;
    if (births.empty()) return std::nullopt;
    return bornInNote(births.front().substr(0, 4), *owner);
  }

  // Reached without a birth date, or with one while the owner's year is unknown.
  if (auto name = people().otherPerson(extraction->title + " " + extraction->summaryEn))
    return aboutPersonNote(*name);
  return std::nullopt;
}

}  // namespace Indexing

namespace {

// "1980-05-02" gives "1980"; a value under four characters counts as absent. A database error does
// too, so the callers go on to the years counted from documents.
std::optional<std::string> profileBirthYear(Database& db) {
  try {
    const auto rows = db.query("SELECT value FROM health_profile WHERE key = 'DateOfBirth'");
    if (rows.empty()) return std::nullopt;
    const auto value = rows.front().string("value");
    if (!value || text::characterCount(*value) < 4) return std::nullopt;
    return text::prefixCharacters(*value, 4);
  } catch (const DatabaseError&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> Library::ownerBirthYear() {
  if (auto year = profileBirthYear(*db_)) return year;
  try {
    // The counts kept beside the dates rows; among equally frequent years the smaller wins, as in
    // resolveOwnerBirthYear.
    const auto rows =
        db_->query("SELECT year y FROM birth_years WHERE documents > 0 ORDER BY documents DESC, y LIMIT 1");
    if (rows.empty()) return std::nullopt;
    return rows.front().string("y");
  } catch (const DatabaseError&) {
    return std::nullopt;
  }
}

// Counts from the stored records and extractions of `ids`, not from the birth_years table. Ignored
// documents and duplicates have no vote, so a copy does not count twice. Without a profile year or
// a readable birth date there is no result.
std::optional<std::string> Library::resolveOwnerBirthYear(const std::vector<std::string>& ids) {
  if (auto year = profileBirthYear(*db_)) return year;
  std::map<std::string, int> counts;
  for (const std::string& id : ids) {
    const std::optional<RecordFile> record = loadRecord(id);
    if (!record || record->user.isIgnored() || record->user.duplicateOf) continue;
    const std::optional<Extraction> extraction = loadExtraction(id);
    if (!extraction) continue;
    // A set, so a document votes once for a year however often it repeats it; one naming 1950 and
    // 1980 votes once for each.
    std::set<std::string> years;
    for (const ExtractedDate& date : extraction->dates) {
      if (date.kind != "birth") continue;
      if (auto day = DateParsing::normalize(date.date)) years.insert(day->substr(0, 4));
    }
    for (const std::string& year : years) ++counts[year];
  }
  // The map runs in ascending order, so the first of equally frequent years is the smaller.
  std::optional<std::string> best;
  int most = 0;
  for (const auto& [year, count] : counts) {
    // Strictly greater, or a tie would go to the later year: with 1950 and 1980 at two each, 1950
    // stays.
    if (count > most) {
      best = year;
      most = count;
    }
  }
  return best;
}

MailImport::Rules Library::peopleRules() const {
  return MailImport::State::load(paths_.dataDir()).rules;
}

// A mail text takes a note only when every attachment file matched to it has one; a single
// attachment without a note holds it back. Rows that already have a note are not selected, so a
// repeated run leaves them as they are.
void Library::propagateAboutOther() {
  Database& db = *db_;
  const auto candidates = db.query(
      "SELECT id, path, filename, tags FROM documents WHERE path LIKE 'Mail/%' AND lower(path) LIKE '%.txt' "
      "AND about_other IS NULL AND status NOT IN ('missing', 'ignored', 'duplicate')");
  if (candidates.empty()) return;

  // Holds attachments without a note too, so that they can be matched to their mail and then block
  // its note.
  std::set<std::string> names;
  std::map<std::string, std::string> notes;
  for (const Row& row : db.query("SELECT filename, about_other FROM documents WHERE path LIKE 'Mail/%' AND "
                                 "lower(path) NOT LIKE '%.txt'")) {
    // Composed, so that an accented letter stored as one code point or as two gives the same key.
    const std::string name = text::composeNfc(row.string("filename").value_or(""));
    names.insert(name);
    if (auto note = row.string("about_other")) notes[name] = std::move(*note);
  }
  if (notes.empty()) return;

  for (const Row& row : candidates) {
    std::vector<std::string> tags;
    const std::string tagText = text::lowercase(row.string("tags").value_or(""));
    // Splits at commas: "lab,Mine" gives "lab" and "mine". Empty text gives one empty tag, which
    // matches nothing.
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = tagText.find(',', start);
      tags.push_back(tagText.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (Indexing::taggedMine(tags)) continue;
    const auto id = row.string("id");
    const auto path = row.string("path");
    if (!id || !path) continue;
    // The path comes from the index: read the file only when it stays inside the records folder.
    const auto file = paths_.checkedAbsolute(*path);
    if (!file) continue;
    const auto envelope = MailImport::envelope(*file);
    if (!envelope || envelope->attachments.empty()) continue;
    // The first ten characters of the mail text's file name serve as its day, as "2024-03-01" from
    // "2024-03-01 Results.txt".
    const std::string day = text::prefixCharacters(row.string("filename").value_or(""), 10);
    const std::vector<std::string> files = MailImport::attachmentFiles(*envelope, day, names);
    // Needed before the check below: an empty list would pass it as all noted, and `files.front()`
    // would have no element.
    if (files.empty()) continue;
    bool allNoted = true;
    for (const std::string& name : files) allNoted = allNoted && notes.contains(name);
    if (!allNoted) continue;

    // One transaction, so the note is not stored without the removal of the extracted rows, nor
    // the removal without the note.
    db.transaction([&] {
      // With several attachments the first one's note is used; the check above ensures that it
      // exists.
      db.run("UPDATE documents SET about_other = ? WHERE id = ?",
             {Indexing::attachmentNote(notes[files.front()]), *id});
      Schema::deleteExtractedRows(db, *id);
    });
  }
}

}  // namespace orvane
