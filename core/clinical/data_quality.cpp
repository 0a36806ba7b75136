/*
 * Runs a fixed series of checks over the library's documents, results, dates, events and pages,
 * and turns what they find into a review the owner can read. The entry point works out the birth
 * date and the current day once, then calls one builder per check. Each builder starts a section
 * with its fixed texts and appends a finding per hit, with the document and page to open where
 * they are known. A section without findings is still returned. The markdown step works from the
 * finished sections alone, so it needs no database.
 */
#include "core/clinical/data_quality.h"

#include <charconv>
#include <cmath>
#include <map>

#include "core/clinical/clinical_support.h"
#include "core/library/library.h"
#include "core/library/unit_key.h"
#include "core/store/json_convention.h"

namespace orvane::DataQuality {

namespace {

using Clinical::support::rowsOrNone;

// A column as text, "" for NULL.
std::string str(const Row& row, std::string_view column) {
  return row.string(column).value_or("");
}

// The fallback stands in only when the column gives nothing; a text that is given, even an empty
// one, is used as it is.
std::string orElse(const Row& row, std::string_view column, std::string_view fallback) {
  return row.string(column).value_or(std::string(fallback));
}

// A column without an integer reads as "0", so the finding ids and sentences built from it still
// hold a number.
std::string integerText(const Row& row, std::string_view column) {
  return std::to_string(row.int64(column).value_or(0));
}

// The document's title, else its file name.
std::string titleOrFilename(const Row& row) {
  // Only a missing title falls back to the file name; an empty title that is given would be
  // returned as it is.
  if (auto title = row.string("title")) return *title;
  return str(row, "filename");
}

Section otherPeople(Database& db) {
  Section s{
      "other",
      "May be about someone else",
      "person.2",
      "These documents look like another person's record: they name a patient with another year of birth, "
      "are about a family member rather than you, or are e-mails that only forward such a document. They "
      "stay "
      "readable, but their results, diagnoses and dates are left out of your data. If one is yours, choose "
      "\u201CIt Is Mine\u201D in the document (tag \u201Cmine\u201D); if it is not, you can ignore it.",
      {}};
  // Unlike the checks on results and pages, this one does not leave out the status 'duplicate', so
  // a copy of another person's record is listed too. The findings concern whole documents and
  // therefore carry no page.
  for (const Row& row : rowsOrNone(db,
                                   "SELECT id, filename, title, about_other FROM documents WHERE about_other "
                                   "IS NOT NULL AND status NOT "
                                   "IN ('missing', 'ignored')"))
    s.findings.push_back({"other-" + str(row, "id"),
                          titleOrFilename(row),
                          str(row, "about_other") + " \u2014 " + str(row, "filename"),
                          row.string("id"),
                          {},
                          {}});
  return s;
}

// Runs one query per entry of plausible(), so the findings come in the order of that table. The
// title shows the value that was tested, and the detail shows the value and unit as printed, which
// is what the reader will meet on the page.
Section impossible(Database& db) {
  Section s{
      "impossible",
      "Values outside any plausible range",
      "exclamationmark.triangle",
      "A number this far out is usually a misread digit, a decimal point in the wrong place, or the wrong "
      "unit. Open the page and compare with the original.",
      {}};
  // The normalised value is tested where there is one, otherwise the printed one. Both limits are
  // themselves allowed: for a range of 1.5 to 9.0, a result of 9.0 passes and 45 is reported. The
  // three placeholders take the name, the lowest and the highest value, in that order.
  constexpr std::string_view sql =
      "SELECT o.id, o.date, o.value_num, o.unit, COALESCE(o.value_norm, o.value_num) v, "
      "COALESCE(o.unit_norm, "
      "o.unit) u, o.doc_id, o.page, d.title\n"
      "  FROM observations o JOIN documents d ON d.id = o.doc_id\n"
      " WHERE d.status NOT IN ('missing', 'ignored', 'duplicate')\n"
      "   AND o.name = ? AND o.value_num IS NOT NULL AND (COALESCE(o.value_norm, o.value_num) < ? OR "
      "COALESCE(o.value_norm, o.value_num) > ?)";
  for (const PlausibleRange& range : plausible()) {
    const std::string name(range.name);
    for (const Row& row : rowsOrNone(db, sql, {name, range.lowest, range.highest}))
      s.findings.push_back(
          {"imp-" + integerText(row, "id"), name + " " + fmt(row.real("v")) + " " + str(row, "u"),
           orElse(row, "date", "undated") + " \u00B7 printed as " + fmt(row.real("value_num")) + " " +
               orElse(row, "unit", "(no unit)") + " \u00B7 " + str(row, "title"),
           row.string("doc_id"), row.int64("page"), name});
  }
  return s;
}

// Takes the most common unit among the results of one name as the measurement's unit and reports
// each result whose unit key differs from it.
Section uncharted(Database& db) {
  Section s{
      "uncharted",
      "Results in a different unit from the rest",
      "ruler",
      "These results could not be converted to the unit the measurement's other results use, so they are "
      "listed in its table but not drawn on its chart.",
      {}};
  // The order by date matters beyond display: it decides which unit is met first, and that settles
  // ties between equally common units below.
  const std::vector<Row> rows = rowsOrNone(
      db,
      "SELECT o.id, o.name, o.date, o.value_num, o.unit, COALESCE(o.unit_norm, o.unit) AS eff_unit, "
      "o.doc_id, o.page, d.title\n"
      "  FROM observations o JOIN documents d ON d.id = o.doc_id\n"
      " WHERE d.status NOT IN ('missing', 'ignored', 'duplicate') AND o.value_num IS NOT NULL\n"
      " ORDER BY o.name, o.date");
  // The groups point into `rows`, which must stay alive and unchanged until the findings are made.
  std::map<std::string, std::vector<const Row*>> groups;
  for (const Row& row : rows) groups[str(row, "name")].push_back(&row);
  for (const auto& [name, group] : groups) {
    // Two results in two units would have no majority, so a name needs at least three results
    // before any of them is called the odd one out.
    if (group.size() < 3) continue;
    struct Unit {
      std::size_t count = 0;
      // The unit as the reader sees it. Several spellings may share one key, and the first that is
      // not empty is kept; it stays empty when the results have no unit text.
      std::string display;
      std::size_t firstSeen = 0;
    };
    std::map<std::string, Unit> units;
    // The keys in the order they were first met, which the map loses by sorting them.
    std::vector<std::string> keys;
    for (const Row* row : group) {
      const std::string effective = str(*row, "eff_unit");
      const std::string key = UnitKey::of(effective);
      auto [unit, added] = units.try_emplace(key, Unit{0, "", keys.size()});
      if (added) keys.push_back(key);
      ++unit->second.count;
      if (unit->second.display.empty()) unit->second.display = effective;
    }
    // Of equally common units, the one met first (oldest result) is the majority.
    std::string majority = keys.front();
    // Only a strictly greater count replaces the choice: with counts of 2, 3 and 3 in the order
    // met, the second unit wins and the third does not displace it.
    for (const std::string& key : keys)
      if (units.at(key).count > units.at(majority).count) majority = key;
    const std::string& display = units.at(majority).display;
    for (const Row* row : group) {
      // Keys are compared, not the unit texts, so a different spelling with the same key is not
      // reported.
      if (UnitKey::of(str(*row, "eff_unit")) == majority) continue;
      s.findings.push_back(
          {"unit-" + integerText(*row, "id"),
           name + " " + fmt(row->real("value_num")) + " " + orElse(*row, "unit", "(no unit)"),
           orElse(*row, "date", "undated") + " \u00B7 the other results are in " +
               (display.empty() ? "no unit" : display) + " \u00B7 " + str(*row, "title"),
           row->string("doc_id"), row->int64("page"), name});
    }
  }
  return s;
}

// The query does the comparing. Values are rounded to two decimals first, so 5.101 and 5.104 count
// as one value while 5.10 and 5.20 conflict. A name and day are reported when they have more than
// one rounded value and come from more than one document. Partial dates are left out by the length
// of 10, since a month or year does not show that two results are of the same day. The newest 60
// are kept.
Section conflicts(Database& db) {
  Section s{
      "conflicts",
      "One lab result, different values in different documents",
      "arrow.left.arrow.right",
      "The same test on the same day appears with different numbers (often a copy typed into an e-mail or a "
      "second sample that day). Both are kept.",
      {}};
  for (const Row& row : rowsOrNone(
           db,
           "SELECT o.name, o.date, COUNT(DISTINCT ROUND(COALESCE(o.value_norm, o.value_num), 2)) k, "
           "GROUP_CONCAT(DISTINCT "
           "ROUND(COALESCE(o.value_norm, o.value_num), 2)) vals,\n"
           "       COUNT(DISTINCT o.doc_id) docs, MIN(o.doc_id || '|' || COALESCE(o.page, 0)) doc_page\n"
           "  FROM observations o JOIN documents d ON d.id = o.doc_id\n"
           " WHERE d.status NOT IN ('missing', 'ignored', 'duplicate') AND o.value_num IS NOT NULL AND "
           "length(o.date) = "
           "10 AND o.category = 'lab'\n"
           " GROUP BY o.name, o.date HAVING k > 1 AND docs > 1 ORDER BY o.date DESC LIMIT 60")) {
    // Document and page travel as one text so that both come from the same row; a separate minimum
    // for each could pair one document with another's page.
    const auto [docID, page] = splitDocPage(row.string("doc_page"));
    std::string values;
    // GROUP_CONCAT with DISTINCT separates by commas, and the rounded numbers contain none, so
    // each comma is a separator: "5.1,5.4" becomes "5.1 · 5.4".
    for (char c : str(row, "vals")) values += c == ',' ? std::string(" \u00B7 ") : std::string(1, c);
    const std::string name = str(row, "name");
    const std::string date = str(row, "date");
    s.findings.push_back({"conf-" + name + "-" + date, name + " on " + date,
                          integerText(row, "docs") + " documents give different values: " + values, docID,
                          page, name});
  }
  return s;
}

// Dates are compared as text, which follows the calendar as long as they are written year first.
// Without a birth date the two checks that need one are skipped, while results and events in the
// future are still looked for.
Section dates(Database& db, const std::optional<std::string>& birth, const std::string& today) {
  Section s{"dates",
            "Dates that cannot be right",
            "calendar.badge.exclamationmark",
            "Results dated in the future, anything dated before you were born, and documents that give "
            "another date "
            "of birth.",
            {}};
  if (birth) {
    for (const Row& row :
         rowsOrNone(db,
                    "SELECT dt.id, dt.date, dt.kind, dt.description, dt.doc_id, dt.page, d.title FROM "
                    "dates dt JOIN documents d ON d.id = dt.doc_id WHERE d.status NOT IN ('missing', "
                    "'ignored', 'duplicate') AND dt.date < ? AND dt.kind <> 'birth'",
                    {*birth})) {
      // For a birth date of "1980-05-17", the query also returns "1980-05" and "1980", because a
      // shorter text sorts before a longer one that begins with it. Those are dropped here, while
      // "1980-04" is reported.
      const std::string date = str(row, "date");
      // A partial date that holds the birthday is not before it.
      if (birth->starts_with(date)) continue;
      s.findings.push_back({"date-" + integerText(row, "id"),
                            date + " \u2014 before your date of birth",
                            str(row, "description") + " \u00B7 " + str(row, "title"),
                            row.string("doc_id"),
                            row.int64("page"),
                            {}});
    }
    // One finding per differing birth date, with the number of documents that give it. Documents
    // about someone else are left out, as another birth date is expected there. Only full dates
    // are compared, since a bare year would differ from the full birth date even when it agrees
    // with it.
    for (const Row& row : rowsOrNone(db,
                                     "SELECT dt.date, COUNT(DISTINCT dt.doc_id) n, MIN(dt.doc_id || '|' || "
                                     "COALESCE(dt.page, 0)) doc_page FROM "
                                     "dates dt JOIN documents d ON d.id = dt.doc_id WHERE d.status NOT IN "
                                     "('missing', 'ignored', 'duplicate') "
                                     "AND dt.kind = 'birth' AND d.about_other IS NULL AND length(dt.date) = "
                                     "10 AND dt.date <> ? GROUP BY "
                                     "dt.date",
                                     {*birth})) {
      const auto [docID, page] = splitDocPage(row.string("doc_page"));
      const std::string date = str(row, "date");
      s.findings.push_back({"birth-" + date,
                            "Date of birth given as " + date,
                            integerText(row, "n") + " document(s); Apple Health has " + *birth + ".",
                            docID,
                            page,
                            {}});
    }
  }
  // A partial date that covers the current day is not in the future: on "2024-06-10", "2024-06"
  // sorts before it and is not returned, while "2024-07" is.
  for (const Row& row :
       rowsOrNone(db,
                  "SELECT o.id, o.date, o.name, o.doc_id, o.page, d.title FROM observations o JOIN "
                  "documents d ON d.id = o.doc_id\n"
                  " WHERE d.status NOT IN ('missing', 'ignored', 'duplicate') AND o.date > ?",
                  {today}))
    s.findings.push_back({"future-" + integerText(row, "id"),
                          str(row, "name") + " dated " + str(row, "date") + " \u2014 in the future",
                          str(row, "title"),
                          row.string("doc_id"),
                          row.int64("page"),
                          {}});
  // The event's title is renamed to `t` because the document's title is read from the same row
  // under `title`.
  for (const Row& row :
       rowsOrNone(db,
                  "SELECT e.id, e.date, e.title AS t, e.doc_id, e.page_start, d.title FROM events e "
                  "JOIN documents d ON d.id = e.doc_id WHERE d.status NOT IN ('missing', 'ignored', "
                  "'duplicate') AND e.date > ?",
                  {today}))
    s.findings.push_back(
        {"fevent-" + integerText(row, "id"),
         "\u201C" + str(row, "t") + "\u201D dated " + str(row, "date") + " \u2014 a visit in the future",
         str(row, "title"),
         row.string("doc_id"),
         row.int64("page_start"),
         {}});
  return s;
}

// Counts the unreadable marks of each page in the query, then keeps the pages where they are many
// or take up a noticeable part of the text.
Section legibility(Database& db) {
  Section s{
      "legibility",
      "Pages that were hard to read",
      "eye.trianglebadge.exclamationmark",
      "The transcription marks words it could not read as [illegible] or [?]. Values taken from these pages "
      "deserve a look at the original.",
      {}};
  // A mark is counted by how much shorter the text gets when it is removed, divided by the mark's
  // length: 10 for "[illegible" and 3 for "[?]". The first is searched without its closing
  // bracket, so a mark with a note inside is counted too, and in lower case, so capitals do not
  // hide it. If a mark's text changes, its divisor and the weights in `share` must change with it.
  for (const Row& row :
       rowsOrNone(db,
                  "SELECT p.doc_id, p.page, d.title, d.filename,\n"
                  "       ((length(lower(p.text_original)) - length(replace(lower(p.text_original), "
                  "'[illegible', ''))) / 10) "
                  "AS illeg_cnt,\n"
                  "       ((length(p.text_original) - length(replace(p.text_original, '[?]', ''))) / 3) AS "
                  "unc_cnt,\n"
                  "       length(p.text_original) AS len\n"
                  "  FROM pages p JOIN documents d ON d.id = p.doc_id\n"
                  " WHERE d.about_other IS NULL AND d.status NOT IN ('missing', 'ignored', 'duplicate')\n"
                  "   AND (p.text_original LIKE '%[illegible%' OR p.text_original LIKE '%[?]%')\n"
                  " ORDER BY (illeg_cnt + unc_cnt) DESC LIMIT 200")) {
    const std::int64_t illegible = row.int64("illeg_cnt").value_or(0);
    const std::int64_t uncertain = row.int64("unc_cnt").value_or(0);
    std::int64_t length = row.int64("len").value_or(1);
    // Keeps the division below from ever meeting zero.
    if (length < 2) length = 1;
    // The part of the page's characters taken up by marks. One mark of each kind makes 13
    // characters: on a page of 500 that is 0.026 and the page is listed, on a page of 1000 it is
    // 0.013 and it is not.
    const double share = static_cast<double>(10 * illegible + 3 * uncertain) / static_cast<double>(length);
    // Six marks are enough on a page of any length; with fewer, the share decides.
    if (!(illegible + uncertain > 5 || share > 0.02)) continue;
    const std::string page = integerText(row, "page");
    s.findings.push_back(
        {"hard-" + str(row, "doc_id") + "-" + page,
         titleOrFilename(row) + " \u2014 page " + page,
         "about " + std::to_string(illegible + uncertain) + " places marked illegible or uncertain",
         row.string("doc_id"),
         row.int64("page"),
         {}});
    // The rows come with the most marks first, so the 40 that are kept are the worst by count
    // among those that pass.
    if (s.findings.size() == 40) break;
  }
  return s;
}

// Looks at processed documents only; files that are locked, failed, unsupported or new are listed
// by unread() instead.
Section undated(Database& db) {
  Section s{
      "undated",
      "Documents without a date",
      "calendar.badge.minus",
      "No date was found in these documents or their file names, so they are missing from the timeline. Set "
      "the date under Details in the document.",
      {}};
  for (const Row& row :
       rowsOrNone(db,
                  "SELECT id, filename, title FROM documents WHERE doc_date IS NULL AND status = "
                  "'processed' AND about_other IS NULL ORDER BY filename"))
    s.findings.push_back(
        {"undated-" + str(row, "id"), titleOrFilename(row), str(row, "filename"), row.string("id"), {}, {}});
  return s;
}

Section unread(Database& db) {
  Section s{"unread",
            "Files that have not been read",
            "lock.doc",
            "Password-protected PDFs need their password (Documents, or Settings), unsupported types need "
            "exporting, "
            "failed ones can be processed again.",
            {}};
  for (const Row& row :
       rowsOrNone(db,
                  "SELECT id, filename, status, status_detail FROM documents WHERE status IN "
                  "('locked', 'failed', 'unsupported', 'new') ORDER BY status, filename")) {
    const std::string status = str(row, "status");
    // Locked and unsupported files get a fixed explanation. For failed and new ones the stored
    // detail is shown, or the bare status when there is none.
    const std::string detail = status == "locked"        ? "needs its password"
                               : status == "unsupported" ? "this file type is not read"
                                                         : row.string("status_detail").value_or(status);
    s.findings.push_back(
        {"unread-" + str(row, "id"), str(row, "filename"), detail, row.string("id"), {}, {}});
  }
  return s;
}

// Gives one finding per group of candidates: the first document is the title and the one to open,
// the others form the detail. A group of A, B and C reads "A" with "B · C".
Section duplicates(const Library& library) {
  Section s{
      "duplicates",
      "Possible duplicate documents",
      "square.on.square",
      "The same document may be in the folder twice (a scan and a photo, or an e-mail and its forward). "
      "Identical results are already shown once; merge versions in Documents if you want one entry.",
      {}};
  // Loaded for documents of every status in one query, so that naming the members of the groups
  // needs no query of its own for each.
  std::map<std::string, std::string, std::less<>> names;
  for (const Row& row : rowsOrNone(library.db(), "SELECT id, title, filename FROM documents"))
    names.emplace(str(row, "id"), titleOrFilename(row));
  // The pointer leads into `names`, which must not be changed while it is in use; null means the
  // id has no document row.
  const auto nameOf = [&](const std::string& id) -> const std::string* {
    const auto found = names.find(id);
    return found == names.end() ? nullptr : &found->second;
  };
  const std::vector<std::vector<std::string>> groups = library.duplicateCandidates();
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const auto& group = groups[i];
    Finding f;
    // The id is the group's position in this list, so it identifies the group within one report
    // and may stand for another group in the next.
    f.id = "dup-" + std::to_string(i);
    if (!group.empty()) {
      if (const std::string* name = nameOf(group.front())) f.title = *name;
      f.docID = group.front();
    }
    for (std::size_t k = 1; k < group.size(); ++k) {
      const std::string* name = nameOf(group[k]);
      // A member without a document row is left out before the separator is added, so no empty
      // place appears between two names.
      if (!name) continue;
      if (!f.detail.empty()) f.detail += " \u00B7 ";
      f.detail += *name;
    }
    s.findings.push_back(std::move(f));
  }
  return s;
}

}  // namespace

// The limits carry no unit. They are compared with the normalised value where there is one, so
// each pair must be in the unit that measurement is normalised to, and each name must equal the
// stored observation name exactly. The table is built on the first call and the reference stays
// valid afterwards.
const std::vector<PlausibleRange>& plausible() {
  static const std::vector<PlausibleRange> table{
      {"ALT", 1.0, 5000.0},
      {"AST", 1.0, 5000.0},
      {"BMI", 10.0, 80.0},
      {"Blood pressure diastolic", 30.0, 160.0},
      {"Blood pressure systolic", 60.0, 260.0},
      {"Creatinine", 20.0, 2000.0},
      {"GGT", 1.0, 5000.0},
      {"Glucose", 1.0, 40.0},
      {"Glucose (fasting)", 1.0, 40.0},
      {"HDL cholesterol", 0.1, 5.0},
      {"HbA1c", 3.0, 20.0},
      {"Heart rate", 25.0, 230.0},
      {"Height", 120.0, 230.0},
      {"Hematocrit", 10.0, 75.0},
      {"Hemoglobin", 4.0, 25.0},
      {"LDL cholesterol", 0.2, 15.0},
      {"MCHC", 20.0, 45.0},
      {"MCV", 50.0, 150.0},
      {"Platelets", 5.0, 2000.0},
      {"Potassium", 1.5, 9.0},
      {"Sodium", 100.0, 180.0},
      {"SpO2", 50.0, 100.0},
      {"TSH", 0.001, 200.0},
      {"Temperature", 30.0, 43.0},
      {"Total cholesterol", 1.0, 20.0},
      {"Triglycerides", 0.1, 60.0},
      {"Uric acid", 50.0, 1500.0},
      {"WBC", 0.5, 200.0},
      {"Weight", 30.0, 300.0},
      {"eGFR", 2.0, 200.0},
  };
  return table;
}

std::string fmt(std::optional<double> value) {
  if (!value) return "";
  const double x = *value;
  // Whole numbers lose their decimals, so 7.0 is written "7". The bound keeps the cast within the
  // range of the integer type; infinity fails it and NaN fails the first comparison, so neither is
  // cast. Other values are rounded to two decimals below: 5.678 gives 5.68.
  if (std::round(x) == x && std::fabs(x) < 1e9) return std::to_string(static_cast<long long>(x));
  // Shortest round-trip text with a point, as a stored real is written.
  return SQLValue(std::round(x * 100) / 100).asString().value_or("");
}

// Takes apart the "document|page" text that the grouped queries build. "d12|3" gives "d12" and 3.
// "d12|0" gives the document without a page, because the queries write 0 for a missing page. A
// text without a bar gives neither.
std::pair<std::optional<std::string>, std::optional<std::int64_t>> splitDocPage(
    const std::optional<std::string>& text) {
  if (!text) return {};
  const std::size_t bar = text->find('|');
  if (bar == std::string::npos) return {};
  std::optional<std::string> doc;
  if (bar > 0) doc = text->substr(0, bar);
  std::string_view rest = std::string_view(*text).substr(bar + 1);
  std::optional<std::int64_t> page;
  // from_chars does not accept a leading plus sign, so one is taken off first.
  std::string_view digits = rest.starts_with('+') ? rest.substr(1) : rest;
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The whole rest must be a number: "3a" stops early and an overflowing number sets the error,
  // and both leave the page unset while the document is still returned.
  if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size() &&
      !digits.starts_with('+') && number > 0)
    page = number;
  return {doc, page};
}

// The order of the calls is the order of the sections in the result, and markdown() prints them in
// that order.
std::vector<Section> report(const Library& library, std::chrono::system_clock::time_point now) {
  Database& db = library.db();
  std::optional<std::string> birth;
  // With no stored birth date, `birth` stays unset and dates() leaves out the checks that depend
  // on it.
  if (const auto rows = rowsOrNone(db, "SELECT value FROM health_profile WHERE key = 'DateOfBirth'");
      !rows.empty())
    birth = rows.front().string("value");
  const std::string today = ISO::day(now);
  std::vector<Section> sections;
  sections.push_back(otherPeople(db));
  sections.push_back(impossible(db));
  sections.push_back(uncharted(db));
  sections.push_back(conflicts(db));
  sections.push_back(dates(db, birth, today));
  sections.push_back(legibility(db));
  sections.push_back(undated(db));
  sections.push_back(unread(db));
  sections.push_back(duplicates(library));
  return sections;
}

// Prints at most 40 findings per section, while the heading gives the full number: with 43
// findings, 40 lines are followed by "… and 3 more".
std::string markdown(const std::vector<Section>& sections) {
  std::vector<std::string> lines{"# Data quality review", ""};
  for (const Section& s : sections) {
    lines.push_back("## " + s.title + " \u2014 " + std::to_string(s.findings.size()));
    for (std::size_t i = 0; i < s.findings.size() && i < 40; ++i)
      lines.push_back("- " + s.findings[i].title + ": " + s.findings[i].detail);
    if (s.findings.size() > 40)
      lines.push_back("- \u2026 and " + std::to_string(s.findings.size() - 40) + " more");
    if (s.findings.empty()) lines.push_back("- nothing found");
    lines.push_back("");
  }
  std::string out;
  // Line breaks go between lines only. Since the last line is an empty one, the text ends in a
  // single line break.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\n";
    out += lines[i];
  }
  return out;
}

}  // namespace orvane::DataQuality
