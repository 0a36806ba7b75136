#include "core/clinical/vaccinations.h"

#include <algorithm>
#include <tuple>

#include "core/clinical/clinical_support.h"
#include "core/store/database.h"
#include "core/text/folding.h"
#include "core/text/utf8.h"

namespace orvane::Clinical {

namespace {

constexpr std::string_view kQuery =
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

// The detail of an "Other" entry as it is compared: lower-cased, trimmed of white space.
std::string otherKey(std::string_view detail) {
  return std::string(text::trimWhiteSpace(text::lowercase(detail)));
}

bool sameKind(const Vaccination& a, const Vaccination& b) {
  return a.family == b.family && (a.family != "Other" || otherKey(a.detail) == otherKey(b.detail));
}

}  // namespace

std::string Vaccination::id() const {
  std::string out = date;
  out.append("|").append(family).append(given ? "|true" : "|false");
  if (family == "Other") out.append("|").append(text::lowercase(detail));
  return out;
}

std::optional<std::string> vaccineFamily(std::string_view text) {
  std::string padded(" ");
  padded.append(text::lowercase(text)).append(" ");
  for (const Family& family : families())
    for (std::string_view word : family.words)
      if (padded.find(word) != std::string::npos) return std::string(family.name);
  return std::nullopt;
}

std::vector<Vaccination> vaccinations(Database& db) {
  // Only an undated row is dated by its visit.
  support::LazyVisitDates visits(db,
                                 "SELECT doc_id FROM dates WHERE date IS NULL UNION ALL "
                                 "SELECT doc_id FROM procedures WHERE date IS NULL");
  std::vector<Vaccination> rows;
  for (const Row& row : support::rowsOrNone(db, kQuery)) {
    const auto docID = row.string("doc_id");
    const auto page = row.int64("page");
    auto date = row.string("date");
    if (!date) date = visits.date(docID, page);
    if (!date) date = row.string("doc_date");
    auto text = row.string("text");
    if (!date || !text) continue;
    const auto title = row.string("title");
    auto family = vaccineFamily(*text);
    if (!family) family = vaccineFamily(title.value_or(""));

    Vaccination entry;
    entry.date = std::move(*date);
    entry.family = family.value_or("Other");
    entry.detail = std::move(*text);
    const std::string lower = text::lowercase(entry.detail);
    entry.given = row.string("kind") != "follow_up_planned" && lower.find("scheduled") == std::string::npos &&
                  lower.find("appointment") == std::string::npos &&
                  lower.find("administration is not documented") == std::string::npos &&
                  lower.find("not administered") == std::string::npos;
    entry.sources.push_back(Source{title.value_or(""), docID, page, row.string("path")});
    rows.push_back(std::move(entry));
  }

  // A partial date ("2021") is the same dose as a full one inside it only when that is the only
  // full date of its kind there: two dated doses of a year stay two, and the year stays apart.
  const auto onlyFullDateInside = [&](const std::string& partial, const std::string& full,
                                      const Vaccination& kind) {
    for (const Vaccination& other : rows)
      if (other.given && other.date != full && text::characterCount(other.date) == 10 &&
          other.date.starts_with(partial) && sameKind(other, kind))
        return false;
    return true;
  };
  std::vector<Vaccination> given;
  std::vector<Vaccination> planned;
  for (const Vaccination& entry : rows) {
    if (entry.given) {
      // The same dose from another document: the same family on a compatible date.
      auto same = std::find_if(given.begin(), given.end(), [&](const Vaccination& v) {
        if (!sameKind(v, entry) || !support::eitherBeginsWith(v.date, entry.date)) return false;
        const bool entryLonger = entry.date.size() > v.date.size();
        const std::string& partial = entryLonger ? v.date : entry.date;
        const std::string& full = entryLonger ? entry.date : v.date;
        return v.date == entry.date || text::characterCount(full) != 10 ||
               onlyFullDateInside(partial, full, entry);
      });
      if (same == given.end()) {
        given.push_back(entry);
        continue;
      }
      same->sources.push_back(entry.sources.front());
      if (text::characterCount(entry.detail) > text::characterCount(same->detail) &&
          !text::lowercase(entry.detail).starts_with("vaccin"))
        same->detail = entry.detail;
    } else {
      auto same = std::find_if(planned.begin(), planned.end(), [&](const Vaccination& v) {
        return v.date == entry.date && sameKind(v, entry);
      });
      if (same == planned.end())
        planned.push_back(entry);
      else
        same->sources.push_back(entry.sources.front());
    }
  }

  // A planned dose that a given dose of its family covers, within a week either way, is done.
  std::vector<std::optional<Instant>> givenDays;
  for (const Vaccination& g : given) givenDays.push_back(day(g.date));
  std::erase_if(planned, [&](const Vaccination& p) {
    if (p.family == "Other") return false;
    const auto plannedDay = day(p.date);
    if (!plannedDay) return false;
    for (std::size_t i = 0; i < given.size(); ++i) {
      if (given[i].family != p.family || !givenDays[i]) continue;
      const double seconds = support::secondsBetween(*plannedDay, *givenDays[i]);
      if (seconds >= -604'800 && seconds <= 604'800) return true;
    }
    return false;
  });

  std::vector<Vaccination> result = std::move(given);
  result.insert(result.end(), std::make_move_iterator(planned.begin()),
                std::make_move_iterator(planned.end()));
  std::stable_sort(result.begin(), result.end(), [](const Vaccination& a, const Vaccination& b) {
    return std::tie(a.date, a.family, a.detail) > std::tie(b.date, b.family, b.detail);
  });
  return result;
}

}  // namespace orvane::Clinical
