/*
 * Turns the record files of one document into its rows in the index database. Library::index reads
 * the record inside a write transaction and passes it to writeDocumentRows, which loads pages and
 * extraction, derives language, date, title, status and the about-other note, and replaces the
 * earlier rows of the document. How much is written narrows step by step: an excluded document
 * stops after its metadata, and one without extraction or about another person stops after its
 * pages. Edits by the user take precedence over extracted values, and these over the file name.
 */
#include "core/library/indexing.h"

#include <map>

#include "core/library/date_parsing.h"
#include "core/library/library.h"
#include "core/library/unit_normalizer.h"
#include "core/store/schema.h"
#include "core/text/folding.h"
#include "core/text/strings.h"
#include "core/text/utf8.h"

namespace orvane {

namespace Indexing {

namespace {

std::string_view trimBlanksAndTabs(std::string_view s) {
  const std::size_t begin = s.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

std::optional<std::string> languageCode(const std::optional<std::string>& language) {
  if (!language) return std::nullopt;
  const std::string lowered = text::lowercase(*language);
  const std::string value(trimBlanksAndTabs(lowered));
  if (value.empty()) return std::nullopt;

  const std::vector<std::string> words = text::letterWords(value);
  // Requiring a single word equal to the whole text keeps out two-character values that hold
  // something other than letters.
  if (text::characterCount(value) == 2 && words.size() == 1 && words.front() == value) return value;

  static constexpr std::pair<std::string_view, std::string_view> names[] = {
      {"slovak", "sk"}, {"czech", "cs"},  {"german", "de"},  {"hungarian", "hu"},
      {"polish", "pl"}, {"french", "fr"}, {"spanish", "es"}, {"english", "en"}};
  // The order of the table decides, not the position in the text. English stands last, so a text
  // naming English and another listed language gives the other one.
  for (const auto& [name, code] : names)
    if (value.find(name) != std::string::npos) return std::string(code);

  bool sawEnglish = false;
  for (const std::string& word : words) {
    if (text::characterCount(word) != 2) continue;
    if (word != "en") return word;
    sawEnglish = true;
  }
  // Reached when "en" was the only two-letter word, as in "en-Latn".
  if (sawEnglish) return "en";
  return std::nullopt;
}

std::optional<std::string> dominantLanguage(const std::vector<PageFile>& pages) {
  std::map<std::string, std::size_t> characters;
  for (const PageFile& page : pages)
    if (page.language) characters[*page.language] += text::characterCount(page.transcription);
  std::optional<std::string> best;
  std::size_t most = 0;
  // The map iterates by language code and only a larger count replaces the best, so a tie goes to
  // the code that sorts first: 300 characters each of "cs" and "sk" give "cs".
  for (const auto& [language, count] : characters) {
    if (!best || count > most) {
      best = language;
      most = count;
    }
  }
  return best;
}

}  // namespace Indexing

namespace {

// The document date and where it came from: the user's date as typed, else the extraction's
// primary date, else the date in the file name.
struct DocumentDate {
  std::optional<std::string> date;
  // One of "user", "document" or "filename"; empty exactly when there is no date.
  std::optional<std::string> source;
};

DocumentDate documentDate(const RecordFile& record, const std::optional<Extraction>& extraction) {
  const std::optional<std::string> fromName = DateParsing::fromFilename(record.filename);
  if (record.user.date && !record.user.date->empty()) return {record.user.date, "user"};
  if (extraction && extraction->primaryDate) {
    // A primary date that cannot be normalised is passed over, and the date in the file name gets
    // its turn.
    if (auto date = DateParsing::normalize(*extraction->primaryDate)) return {std::move(date), "document"};
  }
  if (fromName) return {fromName, "filename"};
  return {};
}

std::optional<std::string> timestampText(const std::optional<Timestamp>& instant) {
  if (!instant) return std::nullopt;
  return ISO::timestamp(*instant);
}

// The date of a clinical item: its own when readable, else the document's.
std::optional<std::string> itemDate(const std::optional<std::string>& own,
                                    const std::optional<std::string>& fallback) {
  if (own) {
    if (auto date = DateParsing::normalize(*own)) return date;
  }
  return fallback;
}

// Unlike itemDate this has no fallback: events and last check-up dates stay NULL when unreadable,
// rather than taking the date of the document.
std::optional<std::string> normalizedDate(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return DateParsing::normalize(*text);
}

// Expects the earlier rows of the document to be gone, as it only inserts. The people callback may
// read the rules on its first call, so it is asked only when a date or event has to be tested.
void writeClinicalRows(Database& db, const std::string& id, const Extraction& extraction,
                       const std::optional<std::string>& docDate,
                       const std::function<const MailImport::Rules&()>& people) {
  for (const ExtractedDate& item : extraction.dates) {
    const auto date = DateParsing::normalize(item.date);
    // A row in the dates table is worthless without its date, so the item is dropped; the other
    // kinds of item are kept with a fallback date or NULL.
    if (!date) continue;
    if (people().otherPerson(item.description)) continue;
    db.run("INSERT INTO dates(doc_id, page, date, kind, description) VALUES (?,?,?,?,?)",
           {id, item.page, *date, item.kind, item.description});
  }
  for (const ExtractedEvent& event : extraction.events) {
    if (people().otherPerson(event.title + " " + event.summary)) continue;
    db.run("INSERT INTO events(doc_id, date, title, summary, page_start, page_end) VALUES (?,?,?,?,?,?)",
           {id, normalizedDate(event.date), event.title, event.summary, event.pageStart, event.pageEnd});
  }
  for (const ExtractedObservation& o : extraction.observations) {
    const std::string unit = o.unit.value_or("");
    const std::string name = UnitNormalizer::canonicalName(o.name, o.nameOriginal.value_or(""), unit);
    // Takes the canonical name, not the extracted one, so the name must be resolved first. Without
    // a result value_norm and unit_norm are both NULL, while the value and unit as extracted are
    // stored either way.
    const auto normalized = UnitNormalizer::normalize(name, o.valueNum, unit);
    db.run(
        "INSERT INTO observations(doc_id, page, date, category, name, name_original, value_num, value_text, "
        "unit,\n"
        "    value_norm, unit_norm, ref_range, flag) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
        {id, o.page, itemDate(o.date, docDate), o.category, name, o.nameOriginal, o.valueNum, o.valueText,
         o.unit, normalized ? SQLParam(normalized->value) : SQLParam(),
         normalized ? SQLParam(normalized->unit) : SQLParam(), o.refRange, o.flag});
  }
  for (const ExtractedCondition& c : extraction.conditions) {
    db.run(
        "INSERT INTO conditions(doc_id, page, date, name, name_original, icd10, status) VALUES "
        "(?,?,?,?,?,?,?)",
        {id, c.page, itemDate(c.date, docDate), c.name, c.nameOriginal, c.icd10, c.status});
  }
  for (const ExtractedMedication& m : extraction.medications) {
    db.run(
        "INSERT INTO medications(doc_id, page, date, name, dose, frequency, route, status) VALUES "
        "(?,?,?,?,?,?,?,?)",
        {id, m.page, itemDate(m.date, docDate), m.name, m.dose, m.frequency, m.route, m.status});
  }
  for (const ExtractedProcedure& p : extraction.procedures) {
    db.run("INSERT INTO procedures(doc_id, page, date, name) VALUES (?,?,?,?)",
           {id, p.page, itemDate(p.date, docDate), p.name});
  }
  if (extraction.checkups) {
    for (const ExtractedCheckup& c : *extraction.checkups) {
      db.run(
          "INSERT INTO checkups(doc_id, page, name, name_original, interval_months, interval_text, "
          "last_date, "
          "scope) VALUES (?,?,?,?,?,?,?,?)",
          {id, c.page, c.name, c.nameOriginal, c.intervalMonths, c.intervalText, normalizedDate(c.lastDate),
           c.scope});
    }
  }
}

}  // namespace

bool Library::index(std::string_view idView, const std::optional<std::string>& ownerYear,
                    const std::optional<MailImport::Rules>& people) {
  const std::string id(idView);
  Database& db = *db_;
  bool indexed = false;
  // The record is read inside the write transaction: read before it, another process could
  // write a newer record and its rows in between, and this older one would then win.
  db.transaction([&] {
    const RecordRead read = readRecord(id);
    // Leaves the existing rows untouched and makes index return false.
    if (read.state == RecordState::absent) return;
    // The next statement dereferences the record, so this call must not return.
    if (read.state == RecordState::unreadable) failUnreadable(id, read);
    writeDocumentRows(id, *read.record, ownerYear, people);
    indexed = true;
  });
  // Runs after the transaction call has returned; if that throws, the document is not cleared from
  // the unindexed ones.
  if (indexed) clearUnindexed(id);
  return indexed;
}

// Must run inside the caller's transaction: it deletes the old rows before inserting the new ones,
// and a failure in between would otherwise leave the document without its rows.
void Library::writeDocumentRows(const std::string& id, const RecordFile& record,
                                const std::optional<std::string>& ownerYear,
                                const std::optional<MailImport::Rules>& people) {
  const UserEdits& user = record.user;

  const std::vector<PageFile> pages = loadPages(id);
  const std::optional<Extraction> extraction = loadExtraction(id);
  const DocumentDate date = documentDate(record, extraction);

  std::optional<std::string> language;
  // The language named by the extraction comes first; the page languages are weighed only when it
  // yields no code.
  if (extraction) language = Indexing::languageCode(extraction->language);
  if (!language) language = Indexing::dominantLanguage(pages);

  std::string title = record.filename;
  if (user.title && !user.title->empty())
    title = *user.title;
  else if (extraction)
    title = extraction->title;

  const bool excluded = user.isIgnored() || user.duplicateOf.has_value();
  // Ignored outranks everything. A duplicate whose file is missing keeps the status missing, yet
  // still counts as excluded below.
  DocumentStatus status = record.status;
  if (user.isIgnored())
    status = DocumentStatus::ignored;
  else if (user.duplicateOf && record.status != DocumentStatus::missing)
    status = DocumentStatus::duplicate;

  std::optional<std::string> documentType;
  if (user.documentType)
    documentType = user.documentType;
  else if (extraction)
    documentType = extraction->documentType;

  // The people rules are read at most once, and only when a decision needs them.
  std::optional<MailImport::Rules> rules = people;
  // The returned reference points into the local rules, so it must not be kept beyond this call.
  const std::function<const MailImport::Rules&()> peopleNow = [&]() -> const MailImport::Rules& {
    if (!rules) rules = peopleRules();
    return *rules;
  };
  // The owner's birth year is looked up through the callback only when the caller gave none.
  const std::optional<std::string> aboutOther = Indexing::aboutOtherNote(
      record, extraction, [&] { return ownerYear ? ownerYear : ownerBirthYear(); }, peopleNow);

  std::vector<std::string> metaLines{record.filename, title};
  if (extraction) metaLines.push_back(extraction->summaryEn);
  if (user.notes) metaLines.push_back(*user.notes);
  metaLines.push_back(text::joined(user.tags, " "));

  Database& db = *db_;
  {
    // Clears what an earlier indexing of this id left, so that indexing again does not double its
    // rows.
    Schema::deleteDocumentRows(db, id);

    // Reads an optional text field through a member pointer and gives NULL when there is no
    // extraction at all.
    const auto fromExtraction = [&](const std::optional<std::string> Extraction::*member) -> SQLParam {
      if (!extraction) return {};
      return (*extraction).*member;
    };
    // The values are bound by position, so the list below must keep the order of the columns. Tags
    // are joined with commas here but with spaces in the search text.
    db.run(
        "INSERT INTO documents(id, sha256, path, filename, file_type, byte_size, page_count, status, "
        "status_detail,\n"
        "    language, title, document_type, specialty, provider, facility, doc_date, doc_date_source, "
        "summary_en,\n"
        "    tags, notes, model, processed_at, added_at, file_modified_at, duplicate_of, about_other)\n"
        "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        {id,
         record.sha256,
         record.path,
         record.filename,
         record.fileType,
         record.byteSize,
         record.pageCount,
         std::string(toText(status)),
         record.statusDetail,
         language,
         title,
         documentType,
         fromExtraction(&Extraction::specialty),
         fromExtraction(&Extraction::providerName),
         fromExtraction(&Extraction::facilityName),
         date.date,
         date.source,
         extraction ? SQLParam(extraction->summaryEn) : SQLParam(),
         user.tags.empty() ? SQLParam() : SQLParam(text::joined(user.tags, ",")),
         user.notes,
         record.processing ? SQLParam(record.processing->ocrModel) : SQLParam(),
         record.processing ? SQLParam(timestampText(record.processing->processedAt)) : SQLParam(),
         ISO::timestamp(record.addedAt),
         timestampText(record.fileModifiedAt),
         user.duplicateOf,
         aboutOther});

    constexpr const char* insertSearch = "INSERT INTO search(doc_id, page, lang, text) VALUES (?,?,?,?)";
    // Page 0 with the language "meta" marks the row about the document itself, apart from the rows
    // holding page text.
    db.run(insertSearch, {id, 0, "meta", text::joined(metaLines, "\n")});
    // An ignored document or a merged version stays findable by its name only.
    if (excluded) return;

    // A page can give two search rows, its transcription and its English translation, so a search
    // in either language finds it. Empty texts get no search row, but the page is still stored in
    // pages.
    for (const PageFile& page : pages) {
      db.run("INSERT INTO pages(doc_id, page, language, text_original, text_en, source) VALUES (?,?,?,?,?,?)",
             {id, page.page, page.language, page.transcription, page.translationEn, page.source});
      if (!page.transcription.empty())
        db.run(insertSearch, {id, page.page, page.language.value_or("orig"), page.transcription});
      if (page.translationEn && !page.translationEn->empty())
        db.run(insertSearch, {id, page.page, "en", *page.translationEn});
    }
    // Another person's record stays searchable but gives none of the owner's clinical data.
    if (!extraction || aboutOther) return;
    // Passes the document date as the fallback for items without a readable date of their own.
    writeClinicalRows(db, id, *extraction, date.date, peopleNow);
  }
}

}  // namespace orvane
