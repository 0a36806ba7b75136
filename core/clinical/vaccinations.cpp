#include "core/clinical/vaccinations.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include "core/clinical/clinical_support.h"
#include "core/store/database.h"
#include "core/text/folding.h"
#include "core/text/utf8.h"

namespace orvane::Clinical {

namespace {

constexpr std::string_view kVaccinationsQuery =
    "SELECT dt.date, dt.kind, dt.description AS text, dt.doc_id, dt.page, d.title, d.path, d.doc_date\n"
    "  FROM dates dt JOIN documents d ON d.id = dt.doc_id\n"
    " WHERE d.about_other IS NULL AND d.status NOT IN ('missing', 'ignored', 'duplicate')\n"
    "   AND (dt.kind = 'vaccination' OR (dt.kind = 'follow_up_planned' AND (lower(dt.description) LIKE "
    "'%vaccin%' OR "
    "lower(dt.description) LIKE '%o\u010Dkov%')))\n"
    "UNION ALL\n"
    "SELECT p.date, 'procedure', p.name, p.doc_id, p.page, d.title, d.path, d.doc_date\n"
    "  FROM procedures p JOIN documents d ON d.id = p.doc_id\n"
    " WHERE d.about_other IS NULL AND d.status NOT IN ('missing', 'ignored', 'duplicate')\n"
    "   AND (lower(p.name) LIKE '%vaccin%' OR lower(p.name) LIKE '%immuniz%' OR lower(p.name) LIKE "
    "'%o\u010Dkov%')\n"
    "ORDER BY 1";

struct Family {
  std::string_view name;
  std::vector<std::string_view> words;
};

const std::vector<Family>& families() {
  static const std::vector<Family> table{
      {"COVID-19",
       {"covid", "comirnaty", "pfizer", "biontech", "astrazeneca", "vaxzevria", "moderna", "spikevax",
        "janssen", "sars"}},
      {"Influenza", {"influenza", "flu ", "flu-", "influvac", "vaxigrip", "fluarix", "chr\u00EDpk"}},
      {"Tetanus / diphtheria", {"tetan", " td ", "tdap", "td vacc", "boostrix", "diphther"}},
      {"Hepatitis", {"hepatit", "twinrix", "engerix", "havrix"}},
      {"Tick-borne encephalitis", {" tick", "-tick", "klie\u0161\u0165", "fsme", "encepur"}},
      {"Pneumococcal", {"pneumo", "prevenar"}},
      {"MMR", {"measles", "mumps", "rubella", "mmr"}},
  };
  return table;
}

}  // namespace

std::string Vaccination::id() const {
  std::string out = date;
  out.append("|").append(family).append(given ? "|true" : "|false");
  if (family == "Other") out.append("|").append(text::lowercase(detail));
  return out;
}

namespace {

// The family of a text already lower-cased.
std::optional<std::string> familyOfLowercase(std::string_view lower) {
  std::string padded(" ");
  padded.append(lower).append(" ");
  for (const Family& family : families())
    for (std::string_view word : family.words)
      if (padded.find(word) != std::string::npos) return std::string(family.name);
  return std::nullopt;
}

// One row as the merge reads it; the entry of the first row of a dose gathers the others.
struct Dose {
  Vaccination entry;
  std::string lowerDetail;
  // Doses of one family, and "Other" doses with the same detail, are of one kind.
  std::size_t kind = 0;
  bool fullDate = false;
  std::size_t detailCharacters = 0;
};

// One row as it is read, before it is dated.
struct Read {
  std::optional<std::string> date;
  bool plannedKind = false;  // a follow-up planned
  std::optional<std::string> text;
  std::optional<std::int64_t> page;
  std::optional<std::string> docDate;  // read only where the row has no date
  Source source;
};

}  // namespace

std::optional<std::string> vaccineFamily(std::string_view text) {
  return familyOfLowercase(text::lowercase(text));
}

std::vector<Vaccination> vaccinations(Database& db) {
  // Each row goes straight into its record by column position, as the statement names them.
  std::vector<Read> read;
  try {
    db.forEachRow(kVaccinationsQuery, {}, {}, {}, {}, [&](const RowView& row) {
      if (row.size() < 8) return;
      Read& r = read.emplace_back();
      std::string scratch;
      r.date = support::columnString(row, 0);
      r.plannedKind = support::columnText(row, 1, scratch) == "follow_up_planned";
      r.text = support::columnString(row, 2);
      r.source.docID = support::columnString(row, 3);
      r.source.page = r.page = support::columnInt64(row, 4);
      r.source.title = support::columnString(row, 5).value_or("");
      r.source.path = support::columnString(row, 6);
      if (!r.date) r.docDate = support::columnString(row, 7);
    });
  } catch (const DatabaseError&) {
    read.clear();  // as a statement that returned no rows
  }
  // Only an undated row is dated by its visit.
  support::LazyVisitDates visits(db,
                                 "SELECT doc_id FROM dates WHERE date IS NULL UNION ALL "
                                 "SELECT doc_id FROM procedures WHERE date IS NULL");
  std::vector<Dose> rows;
  rows.reserve(read.size());
  // Documents repeat the same few descriptions.
  std::unordered_map<std::string, std::optional<std::string>> familyOfText;
  std::map<std::pair<std::string, std::string>, std::size_t> kinds;  // family and "Other" detail
  for (Read& r : read) {
    auto date = std::move(r.date);
    if (!date) date = visits.date(r.source.docID, r.page);
    if (!date) date = std::move(r.docDate);
    if (!date || !r.text) continue;
    Dose& dose = rows.emplace_back();
    Vaccination& entry = dose.entry;
    dose.lowerDetail = text::lowercase(*r.text);
    auto [known, unseen] = familyOfText.try_emplace(dose.lowerDetail);
    if (unseen) known->second = familyOfLowercase(dose.lowerDetail);
    auto family = known->second;
    if (!family) family = vaccineFamily(r.source.title);
    entry.date = std::move(*date);
    entry.family = family.value_or("Other");
    entry.detail = std::move(*r.text);
    const std::string& lower = dose.lowerDetail;
    entry.given = !r.plannedKind && lower.find("scheduled") == std::string::npos &&
                  lower.find("appointment") == std::string::npos &&
                  lower.find("administration is not documented") == std::string::npos &&
                  lower.find("not administered") == std::string::npos;
    entry.sources.push_back(std::move(r.source));
    // "Other" doses are told apart by their detail, lower-cased and trimmed of white space.
    std::pair<std::string, std::string> kind{entry.family, ""};
    if (entry.family == "Other") kind.second = text::trimWhiteSpace(lower);
    dose.kind = kinds.try_emplace(std::move(kind), kinds.size()).first->second;
    dose.fullDate = text::characterCount(entry.date) == 10;
    dose.detailCharacters = text::characterCount(entry.detail);
  }
  // The rows of each kind, in row order.
  std::vector<std::vector<std::size_t>> rowsOfKind(kinds.size());
  for (std::size_t i = 0; i < rows.size(); ++i) rowsOfKind[rows[i].kind].push_back(i);

  // A partial date ("2021") is the same dose as a full one inside it only when that is the only
  // full date of its kind there: two dated doses of a year stay two, and the year stays apart.
  const auto onlyFullDateInside = [&](const std::string& partial, const std::string& full, const Dose& kind) {
    for (std::size_t i : rowsOfKind[kind.kind]) {
      const Dose& other = rows[i];
      if (other.entry.given && other.entry.date != full && other.fullDate &&
          other.entry.date.starts_with(partial))
        return false;
    }
    return true;
  };
  // The doses by their first row, whose entry gathers the sources of the rows that follow; a dose
  // is looked for among the doses of its kind only.
  std::vector<std::size_t> given;
  std::vector<std::size_t> planned;
  std::vector<std::vector<std::size_t>> givenOfKind(kinds.size());
  std::vector<std::vector<std::size_t>> plannedOfKind(kinds.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Dose& dose = rows[i];
    const Vaccination& entry = dose.entry;
    if (entry.given) {
      // The same dose from another document: the same family on a compatible date.
      std::vector<std::size_t>& candidates = givenOfKind[dose.kind];
      auto same = std::find_if(candidates.begin(), candidates.end(), [&](std::size_t g) {
        const Dose& v = rows[g];
        if (!support::eitherBeginsWith(v.entry.date, entry.date)) return false;
        const bool entryLonger = entry.date.size() > v.entry.date.size();
        const std::string& partial = entryLonger ? v.entry.date : entry.date;
        const Dose& full = entryLonger ? dose : v;
        return v.entry.date == entry.date || !full.fullDate ||
               onlyFullDateInside(partial, full.entry.date, dose);
      });
      if (same == candidates.end()) {
        given.push_back(i);
        candidates.push_back(i);
        continue;
      }
      Dose& first = rows[*same];
      first.entry.sources.push_back(std::move(dose.entry.sources.front()));
      if (dose.detailCharacters > first.detailCharacters && !dose.lowerDetail.starts_with("vaccin")) {
        first.entry.detail = dose.entry.detail;
        first.detailCharacters = dose.detailCharacters;
      }
    } else {
      std::vector<std::size_t>& candidates = plannedOfKind[dose.kind];
      auto same = std::find_if(candidates.begin(), candidates.end(),
                               [&](std::size_t p) { return rows[p].entry.date == entry.date; });
      if (same == candidates.end()) {
        planned.push_back(i);
        candidates.push_back(i);
      } else {
        rows[*same].entry.sources.push_back(std::move(dose.entry.sources.front()));
      }
    }
  }

  // A planned dose that a given dose of its family covers, within a week either way, is done.
  // The days of given doses are read only for the families that planned doses ask about.
  std::vector<std::optional<std::optional<Instant>>> givenDays(rows.size());
  std::erase_if(planned, [&](std::size_t p) {
    const Dose& dose = rows[p];
    if (dose.entry.family == "Other") return false;
    const auto plannedDay = day(dose.entry.date);
    if (!plannedDay) return false;
    for (std::size_t g : givenOfKind[dose.kind]) {
      if (!givenDays[g]) givenDays[g] = day(rows[g].entry.date);
      if (!*givenDays[g]) continue;
      const double seconds = support::secondsBetween(*plannedDay, **givenDays[g]);
      if (seconds >= -604'800 && seconds <= 604'800) return true;
    }
    return false;
  });

  // Given doses and then planned ones, ordered as one list with equal ones kept in that order.
  std::vector<std::size_t> order = std::move(given);
  order.insert(order.end(), planned.begin(), planned.end());
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Vaccination& x = rows[a].entry;
    const Vaccination& y = rows[b].entry;
    return std::tie(x.date, x.family, x.detail) > std::tie(y.date, y.family, y.detail);
  });
  std::vector<Vaccination> result;
  result.reserve(order.size());
  for (std::size_t i : order) result.push_back(std::move(rows[i].entry));
  return result;
}

}  // namespace orvane::Clinical
