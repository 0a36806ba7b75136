/*
 * Gathers what a visit summary shows: profile lines, imaging, recent encounters, planned dates,
 * medications, conditions and key results. The build step takes one moment as today and derives
 * every date window from it, so all sections agree on the day. The merged medication and condition
 * lists are made once there, and pure selectors split them; the single-list functions run the same
 * selectors over a list they fetch themselves. Imaging entries carry the full text of a linked
 * document, which is cut to a character budget only when asked for.
 */
#include "core/clinical/visit_summary.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/clinical/clinical_support.h"
#include "core/library/library.h"
#include "core/store/database.h"
#include "core/store/json_convention.h"
#include "core/text/folding.h"
#include "core/text/strings.h"
#include "core/text/utf8.h"

namespace orvane {

namespace {

using Clinical::support::rowsOrNone;

// Dates are compared as text, both ends included, and an undated event fails the comparison.
// COALESCE lets a document without a type through, since NULL NOT IN (...) would not be true.
// Within one day the longest title comes first, which decides which of several repeats
// loadEncounters keeps. The limit of 30 is well above the six shown because repeats are folded
// only afterwards.
constexpr std::string_view kEncountersSQL =
    "SELECT e.date, e.title, e.doc_id, e.page_start AS page, d.title AS doc_title, d.path FROM events e JOIN "
    "documents d ON d.id = e.doc_id\n"
    " WHERE e.date >= ? AND e.date <= ? AND d.status NOT IN ('missing', 'ignored', 'duplicate')\n"
    "   AND NOT (d.path LIKE 'Mail/%' AND lower(d.path) LIKE '%.txt')        -- e-mails are correspondence, "
    "not "
    "visits\n"
    "   AND d.about_other IS NULL\n"
    "   AND COALESCE(d.document_type, '') NOT IN ('other', 'questionnaire', 'insurance_admin', "
    "'prescription')   -- "
    "a photographed home log is not a visit\n"
    " ORDER BY e.date DESC, length(e.title) DESC LIMIT 30";

// The lower bound includes today and there is no upper one. Grouping folds the same description on
// the same date, named by several documents, into one row before the limit of six counts; document
// and page then come from one row of the group.
constexpr std::string_view kUpcomingSQL =
    "SELECT dt.date, dt.description AS title, dt.doc_id, dt.page, d.title AS doc_title, d.path FROM dates dt "
    "JOIN "
    "documents d ON d.id = dt.doc_id\n"
    " WHERE dt.date >= ? AND dt.kind IN ('follow_up_planned','visit','procedure','imaging','referral')\n"
    "   AND d.about_other IS NULL AND d.status NOT IN ('missing', 'ignored', 'duplicate')\n"
    " GROUP BY dt.date, dt.description ORDER BY dt.date LIMIT 6";

// Abbreviations that end a sentence only in appearance.
const std::set<std::string, std::less<>>& titles() {
  // Entries must be lower-case and keep their full stop, because focusedDetail looks up the
  // lower-cased last word with its punctuation.
  static const std::set<std::string, std::less<>> words{"dr.",   "mudr.",   "mr.",  "mrs.", "ms.",
                                                        "prof.", "doc.",    "ing.", "phd.", "no.",
                                                        "vs.",   "approx.", "st.",  "e.g.", "i.e."};
  return words;
}

// The words are looked for as substrings of a lower-cased sentence, so they must be lower-case
// themselves. The blanks around "ct" keep it from matching inside words such as "fracture". A
// modality without a list of its own is looked for by its name.
std::vector<std::string> modalityKeywords(const std::string& modality) {
  if (modality == "X-ray") return {"x-ray", "xray", "radiograph", "rtg"};
  if (modality == "MRI") return {"mri", "magnetic resonance"};
  if (modality == "CT") return {" ct ", "computed tomography"};
  if (modality == "Ultrasound") return {"ultrasound", "sonograph", "usg"};
  return {text::lowercase(modality)};
}

// Both queries must name their columns date, title, doc_title, doc_id, page and path for this to
// read them. A row without a date is dropped; a missing title becomes empty text, while document,
// page and path stay absent.
std::vector<VisitSummary::Dated> dated(const std::vector<Row>& rows) {
  std::vector<VisitSummary::Dated> values;
  for (const Row& row : rows) {
    auto date = row.string("date");
    if (!date) continue;
    values.push_back({std::move(*date), row.string("title").value_or(""),
                      Clinical::Source{row.string("doc_title").value_or(""), row.string("doc_id"),
                                       row.int64("page"), row.string("path")}});
  }
  return values;
}

// The words of a title that count: lower-cased, at least three characters.
std::set<std::string> words(std::string_view title) {
  // A set, so a word repeated in a title counts once when titles are compared. Length is taken in
  // characters, not bytes, so accented letters do not make a short word count.
  std::set<std::string> out;
  for (std::string& word : Clinical::support::letterNumberWords(text::lowercase(title)))
    if (text::characterCount(word) >= 3) out.insert(std::move(word));
  return out;
}

// Two encounters of one day that are one visit: neighbouring pages of one document, or titles
// that say the same.
bool isRepeat(const VisitSummary::Dated& n, const VisitSummary::Dated& k) {
  if (n.date != k.date) return false;
  const Clinical::Source& a = n.source;
  const Clinical::Source& b = k.source;
  // Pages 3 and 4 of one document are one visit; pages 3 and 5 are left to the comparison of
  // titles.
  if (a.docID && b.docID && *a.docID == *b.docID && a.page && b.page && std::llabs(*a.page - *b.page) <= 1)
    return true;
  const std::set<std::string> wn = words(n.title);
  const std::set<std::string> wk = words(k.title);
  if (!wn.empty() && !wk.empty()) {
    // Titles match when all words of the shorter one are in the other, or when shared words make
    // up at least 0.6 of all distinct words. Two titles of four words sharing three have 4 + 4 - 3
    // = 5 together, and 3 / 5 = 0.6 matches; two of three words sharing two give 2 / 4 = 0.5 and
    // do not. Neither set is empty here, so the divisor is never zero.
    std::size_t shared = 0;
    for (const std::string& w : wn) shared += wk.count(w);
    const std::size_t together = wn.size() + wk.size() - shared;
    return shared == std::min(wn.size(), wk.size()) ||
           static_cast<double>(shared) / static_cast<double>(together) >= 0.6;
  }
  // Reached when at least one title has no word that counts; two empty titles of one day are then
  // repeats.
  return text::lowercase(n.title) == text::lowercase(k.title);
}

std::vector<VisitSummary::Dated> loadEncounters(Database& db, const std::string& windowStart,
                                                const std::string& today) {
  std::vector<VisitSummary::Dated> kept;
  for (VisitSummary::Dated& value : dated(rowsOrNone(db, kEncountersSQL, {windowStart, today}))) {
    // Each row is compared with the kept ones only, so of a group of repeats the first row stays,
    // which by the query's order has the longest title.
    if (std::none_of(kept.begin(), kept.end(),
                     [&](const VisitSummary::Dated& k) { return isRepeat(value, k); }))
      kept.push_back(std::move(value));
  }
  // Cut after the folding, so that repeats take none of the six places.
  if (kept.size() > 6) kept.resize(6);
  return kept;
}

std::vector<std::string> profileLines(Database& db) {
  std::map<std::string, std::string> profile;
  for (const Row& row : rowsOrNone(db, "SELECT key, value FROM health_profile"))
    profile.try_emplace(row.string("key").value_or(""), row.string("value").value_or(""));
  // A key that is absent and one stored with an empty value both give empty text, and the line is
  // left out.
  const auto value = [&](const std::string& key) {
    const auto found = profile.find(key);
    return found == profile.end() ? std::string() : found->second;
  };
  std::vector<std::string> lines;
  if (const std::string born = value("DateOfBirth"); !born.empty()) lines.push_back("Born " + born);
  if (const std::string sex = value("BiologicalSex"); !sex.empty() && sex != "NotSet") lines.push_back(sex);
  if (const std::string blood = value("BloodType"); !blood.empty() && blood != "NotSet")
    lines.push_back("Blood type " +
                    text::replaceAll(text::replaceAll(blood, "Positive", "+"), "Negative", "\u2212"));
  return lines;
}

std::vector<VisitSummary::Imaging> loadImaging(const Library& library) {
  std::vector<VisitSummary::Imaging> entries;
  for (const ImagingStudy& study : library.imagingStudies()) {
    // Takes the first four studies in the order the library gives them.
    if (entries.size() == 4) break;
    VisitSummary::Imaging entry;
    // Reports go in front of related documents, so the first linked document is a report whenever
    // the study has one. Only that first one is looked up: if the query leaves it out, the entry
    // is still listed, without detail and source.
    std::vector<std::string> linked = study.reportDocumentIds;
    if (study.relatedDocumentIds)
      linked.insert(linked.end(), study.relatedDocumentIds->begin(), study.relatedDocumentIds->end());
    if (!linked.empty()) {
      // A report marked as another person's after the last scan is not the owner's to quote.
      const std::vector<Row> rows =
          rowsOrNone(library.db(),
                     "SELECT id, title, summary_en, path FROM documents WHERE id = ? AND about_other IS NULL",
                     {linked.front()});
      if (!rows.empty()) {
        const Row& row = rows.front();
        entry.detail = row.string("summary_en");
        entry.source = Clinical::Source{row.string("title").value_or(""), row.string("id"), std::nullopt,
                                        row.string("path")};
      }
    }
    entry.id = study.id;
    entry.title = study.displayTitle();
    entry.date = study.studyDate;
    // Tells focusedDetail whether to keep the text's own order; it follows from the study's links,
    // not from whether the document was found.
    entry.isReport = !study.reportDocumentIds.empty();
    entry.keywords = modalityKeywords(study.modalityName());
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The summary reads the pages of the results table once for every key measurement, then the
// medication and condition rows: with the connection's small default page cache each pass reads
// them from the file again. A larger cache holds them for the build and is given back after it.
class SummaryPageCache {
 public:
  explicit SummaryPageCache(Database& db) : db_(db) {
    try {
      // The old size must be read before it is replaced. If either statement throws, before_ is
      // left empty and the destructor changes nothing. SQLite takes a negative size as KiB, so
      // -32768 is 32 × 1024 KiB.
      before_ = db_.scalar("PRAGMA cache_size");
      db_.execute("PRAGMA cache_size = -32768;");  // 32 MiB at most, taken only as pages are read
    } catch (const DatabaseError&) {
      before_.reset();
    }
  }
  ~SummaryPageCache() {
    if (!before_) return;
    try {
      db_.execute("PRAGMA cache_size = " + std::to_string(*before_) + ";");
    } catch (const DatabaseError&) {
      // The larger cache stays; it only costs memory.
    }
  }
  SummaryPageCache(const SummaryPageCache&) = delete;
  SummaryPageCache& operator=(const SummaryPageCache&) = delete;

 private:
  Database& db_;
  std::optional<std::int64_t> before_;
};

// A missing date reads as empty text, which sorts before a cutoff, so undated entries drop out. A
// date equal to the cutoff passes.
bool notBefore(const std::optional<std::string>& date, const std::string& cutoff) {
  return date.value_or("") >= cutoff;
}

std::vector<Clinical::Medication> selectCurrent(const std::vector<Clinical::Medication>& meds) {
  std::vector<Clinical::Medication> out;
  std::copy_if(meds.begin(), meds.end(), std::back_inserter(out), [](const auto& m) { return m.isActive; });
  return out;
}

std::vector<Clinical::Medication> selectSupplies(const std::vector<Clinical::Medication>& meds,
                                                 Clinical::Instant today) {
  const std::string cutoff24 = Clinical::cutoff(24, today);
  const std::string cutoff12 = Clinical::cutoff(12, today);
  std::vector<Clinical::Medication> out;
  std::copy_if(meds.begin(), meds.end(), std::back_inserter(out), [&](const Clinical::Medication& m) {
    // A supply passes whatever its status, within the longer window; a supplement must also be
    // "current" and mentioned within the shorter one.
    if (m.kind == Clinical::MedicationKind::supply) return notBefore(m.lastDate, cutoff24);
    return m.kind == Clinical::MedicationKind::supplement && m.status == "current" &&
           notBefore(m.lastDate, cutoff12);
  });
  return out;
}

std::vector<Clinical::Medication> selectStopped(const std::vector<Clinical::Medication>& meds,
                                                Clinical::Instant today) {
  const std::string cutoff12 = Clinical::cutoff(12, today);
  std::vector<Clinical::Medication> out;
  std::copy_if(meds.begin(), meds.end(), std::back_inserter(out), [&](const Clinical::Medication& m) {
    return m.kind == Clinical::MedicationKind::medication && m.status == "stopped" &&
           notBefore(m.lastDate, cutoff12);
  });
  return out;
}

// This and selectRaised divide the active conditions by messagesOnly, so none is in both lists.
// Only the ones known from messages alone must also be recent.
std::vector<Clinical::Condition> selectActive(const std::vector<Clinical::Condition>& conds) {
  std::vector<Clinical::Condition> out;
  std::copy_if(conds.begin(), conds.end(), std::back_inserter(out),
               [](const Clinical::Condition& c) { return c.isActive && !c.messagesOnly; });
  return out;
}

std::vector<Clinical::Condition> selectRaised(const std::vector<Clinical::Condition>& conds,
                                              Clinical::Instant today) {
  const std::string cutoff12 = Clinical::cutoff(12, today);
  std::vector<Clinical::Condition> out;
  std::copy_if(conds.begin(), conds.end(), std::back_inserter(out), [&](const Clinical::Condition& c) {
    return c.isActive && c.messagesOnly && notBefore(c.lastDate, cutoff12);
  });
  return out;
}

}  // namespace

std::string VisitSummary::Dated::id() const {
  return date + "|" + title + "|" + source.docID.value_or("") + "|" + std::to_string(source.page.value_or(0));
}

// The budget counts characters. Nothing comes back only when there is no detail; a detail without
// sentences gives empty text.
std::optional<std::string> VisitSummary::Imaging::focusedDetail(std::int64_t budget) const {
  if (!detail) return std::nullopt;
  std::vector<std::string> sentences;
  std::string pending;
  for (const std::string& piece : text::sentences(*detail)) {
    const std::string_view sentence = text::trimSpacesAndTabs(piece);
    if (sentence.empty()) continue;
    // Text held back is joined in front and the whole is tested again. "Measures approx." waits
    // for "4 mm in size." and the two leave as one sentence; "Normal." with 7 characters waits
    // too, as 12 are needed to stand alone.
    std::string result = pending.empty() ? std::string(sentence) : pending + " " + std::string(sentence);
    const std::size_t blank = result.rfind(' ');
    const std::string lastWord =
        text::lowercase(blank == std::string::npos ? result : result.substr(blank + 1));
    // A sentence that ends at an abbreviation, or is too short to stand alone, joins the next.
    if (titles().contains(lastWord) || text::characterCount(result) <= 11) {
      pending = std::move(result);
    } else {
      sentences.push_back(std::move(result));
      pending.clear();
    }
  }
  // What is still held back at the end has no next sentence, so it joins the last one, or stands
  // alone when there is none.
  if (!pending.empty()) {
    if (sentences.empty())
      sentences.push_back(pending);
    else
      sentences.back() += " " + pending;
  }
  if (!isReport) {
    // A related document's text leads with what it says about this study's modality.
    std::stable_partition(sentences.begin(), sentences.end(), [&](const std::string& s) {
      const std::string lower = text::lowercase(s);
      return std::any_of(keywords.begin(), keywords.end(),
                         [&](const std::string& word) { return lower.find(word) != std::string::npos; });
    });
  }
  std::string out;
  std::int64_t used = 0;
  bool taken = false;
  for (const std::string& sentence : sentences) {
    const auto n = static_cast<std::int64_t>(text::characterCount(sentence));
    // Each sentence taken costs its length plus one for the joining blank. With a budget of 50 and
    // sentences of 30, 15 and 10, used goes to 31 and then 47, and 47 + 10 ends the loop. Later,
    // shorter sentences are not tried, so the text has no gaps.
    if (used + n > budget) {
      if (taken) break;
      std::string cut =
          text::prefixCharacters(sentence, static_cast<std::size_t>(std::max<std::int64_t>(budget, 0)));
      // A first sentence over the budget goes back to the last blank, so no word is split; the
      // ellipsis comes on top of the budget. A budget of zero or less leaves the ellipsis alone.
      if (const std::size_t blank = cut.rfind(' '); blank != std::string::npos) cut.resize(blank);
      return cut + "\u2026";
    }
    if (taken) out += " ";
    out += sentence;
    used += n + 1;
    taken = true;
  }
  return out;
}

std::vector<Clinical::Medication> VisitSummary::currentMedications(Database& db, Clinical::Instant today) {
  return selectCurrent(Clinical::medications(db, today));
}

std::vector<Clinical::Medication> VisitSummary::suppliesInUse(Database& db, Clinical::Instant today) {
  return selectSupplies(Clinical::medications(db, today), today);
}

std::vector<Clinical::Condition> VisitSummary::activeConditions(Database& db, Clinical::Instant today) {
  return selectActive(Clinical::conditions(db, today));
}

std::vector<Clinical::Condition> VisitSummary::raisedInMessages(Database& db, Clinical::Instant today) {
  return selectRaised(Clinical::conditions(db, today), today);
}

VisitSummary VisitSummary::build(const Library& library, Clinical::Instant today) {
  Database& db = library.db();
  // Must stand before the reads it serves; its destructor gives the old size back on return and
  // also when a read throws.
  const SummaryPageCache cache(db);
  VisitSummary summary;
  summary.generatedOn = ISO::day(today);
  const std::string windowStart = Clinical::cutoff(12, today);
  summary.profile = profileLines(db);
  summary.imaging = loadImaging(library);
  // Needs generatedOn set above: that day is the last one for encounters and the first for
  // upcoming dates.
  summary.encounters = loadEncounters(db, windowStart, summary.generatedOn);
  summary.upcoming = dated(rowsOrNone(db, kUpcomingSQL, {summary.generatedOn}));

  // Merged once and split three ways, where the single-list functions would each run the merge
  // again.
  const std::vector<Clinical::Medication> meds = Clinical::medications(db, today);
  summary.medications = selectCurrent(meds);
  summary.supplies = selectSupplies(meds, today);
  summary.stopped = selectStopped(meds, today);

  const std::vector<Clinical::Condition> conds = Clinical::conditions(db, today);
  summary.conditions = selectActive(conds);
  summary.raised = selectRaised(conds, today);

  summary.results = latestResults(db, keyResults());
  return summary;
}

}  // namespace orvane
