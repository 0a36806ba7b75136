#include "core/clinical/medications.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/clinical/clinical_support.h"
#include "core/clinical/medication_names.h"
#include "core/store/database.h"
#include "core/store/json_convention.h"
#include "core/text/folding.h"
#include "core/text/icu_regex.h"
#include "core/text/utf8.h"

namespace orvane::Clinical {

std::string_view rawValue(MedicationKind kind) {
  switch (kind) {
    case MedicationKind::medication:
      return "medication";
    case MedicationKind::supply:
      return "supply";
    case MedicationKind::vaccine:
      return "vaccine";
    case MedicationKind::supplement:
      return "supplement";
    case MedicationKind::unspecified:
      return "unspecified";
  }
  return "medication";
}

std::optional<MedicationKind> medicationKind(std::string_view raw) {
  for (MedicationKind kind : {MedicationKind::medication, MedicationKind::supply, MedicationKind::vaccine,
                              MedicationKind::supplement, MedicationKind::unspecified})
    if (rawValue(kind) == raw) return kind;
  return std::nullopt;
}

namespace {

constexpr std::string_view kQuery =
    "SELECT m.id, m.name, m.dose, m.frequency, m.status, m.date, m.doc_id, m.page, d.title, d.path, "
    "d.doc_date\n"
    "  FROM medications m JOIN documents d ON d.id = m.doc_id\n"
    " WHERE d.about_other IS NULL AND d.status NOT IN ('missing', 'ignored', 'duplicate')";

// The statuses that record actual use of a drug.
bool recordsUse(std::string_view status) {
  return status == "current" || status == "started" || status == "changed" || status == "stopped" ||
         status == "historical";
}

// One medication row as the merge sees it.
struct Mention {
  std::optional<std::int64_t> id;
  std::string name;  // "" for NULL
  std::optional<std::string> dose;
  std::optional<std::string> frequency;
  std::optional<std::string> status;
  std::optional<std::string> date;  // the mention date
  std::optional<std::string> rowDate;
  std::optional<std::string> title;
  std::optional<std::string> docID;
  std::optional<std::int64_t> page;
  std::optional<std::string> path;
  std::optional<std::string> docDate;
  const MedName* parsed = nullptr;       // shared by the mentions of one name
  const std::string* product = nullptr;  // the parsed display lower-cased, shared likewise
  bool inquiry = false;
  std::string detail;
  const std::string* compactDetail = nullptr;  // lower-cased without blanks, shared by equal details

  std::string statusOr(std::string_view fallback) const { return status ? *status : std::string(fallback); }
  const std::string& dateOrEmpty() const {
    static const std::string empty;
    return date ? *date : empty;
  }
  Source source() const { return Source{title.value_or(""), docID, page, path}; }
};

// Dose and frequency joined by " · ", each trimmed of horizontal white space, the empty ones left out.
std::string detailOf(const Mention& m) {
  std::string out;
  for (const auto& part : {m.dose, m.frequency}) {
    if (!part) continue;
    const std::string_view trimmed = text::trimSpacesAndTabs(*part);
    if (trimmed.empty()) continue;
    if (!out.empty()) out += " \u00B7 ";
    out += trimmed;
  }
  return out;
}

// "inquiry|asked about|question|request", case-insensitively.
bool matchesInquiry(std::string_view name) {
  const std::string lower = text::lowercase(name);
  for (std::string_view word : {"inquiry", "asked about", "question", "request"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

std::vector<std::string> splitAt(std::string_view s, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find(separator, start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) pieces.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// The parts of a combination in one canonical order: split at "/", trimmed, unique, sorted.
std::string combination(const std::vector<std::string>& parts) {
  std::set<std::string> pieces;
  for (const std::string& part : parts)
    for (const std::string& piece : splitAt(part, '/')) pieces.emplace(text::trimSpacesAndTabs(piece));
  std::string out;
  for (const std::string& piece : pieces) {
    if (!out.empty()) out += "/";
    out += piece;
  }
  return out;
}

using Generics = std::map<std::string, std::string, std::less<>>;

std::string generic(const std::string& name) {
  return name.find('/') != std::string::npos ? combination({name}) : name;
}

// The grouping key of a base name: brands mapped to their generic, combinations in canonical
// order, single-word plurals made singular.
std::string keyOf(const std::string& base, const Generics& generics) {
  if (base.find('/') != std::string::npos) {
    std::vector<std::string> parts = splitAt(base, '/');
    for (std::string& part : parts)
      if (const auto found = generics.find(part); found != generics.end()) part = found->second;
    return combination(parts);
  }
  if (const auto found = generics.find(base); found != generics.end()) return generic(found->second);
  const std::vector<std::string> words = splitAt(base, ' ');
  const std::string first = words.empty() ? std::string() : words.front();
  if (const auto found = generics.find(first);
      found != generics.end() && words.size() <= 2 && base.find("hct") == std::string::npos)
    return generic(found->second);
  if (base.ends_with('s') && text::characterCount(base) >= 6 && base.find(' ') == std::string::npos)
    return base.substr(0, base.size() - 1);
  return base;
}

std::string firstWord(const std::string& text) {
  const std::vector<std::string> words = splitAt(text, ' ');
  return words.empty() ? std::string() : words.front();
}

std::string nameOf(const std::vector<const Mention*>& t, const std::string& key, const Generics& generics) {
  const Mention* m1 = nullptr;
  for (const Mention* m : t) {
    const std::string status = m->statusOr("");
    if (m->parsed->base != key && status != "historical" && status != "stopped") {
      m1 = m;
      break;
    }
  }
  if (!m1)
    for (const Mention* m : t)
      if (m->parsed->base != key) {
        m1 = m;
        break;
      }
  if (!m1) return t.front()->parsed->display;
  if (text::lowercase(m1->parsed->display).find(key) != std::string::npos) return m1->parsed->display;
  const auto displayOfKey = [&] {
    for (const Mention* m : t)
      if (m->parsed->base == key) return m->parsed->display;
    return m1->parsed->display;
  };
  if (m1->parsed->base.find('/') != std::string::npos) return displayOfKey();
  auto found = generics.find(m1->parsed->base);
  if (found == generics.end()) found = generics.find(firstWord(m1->parsed->base));
  if (found != generics.end()) return m1->parsed->display + " (" + found->second + ")";
  return displayOfKey();
}

// Seconds from one day to a later one, as instants of local midnight.
std::optional<double> secondsBetween(const std::optional<Instant>& from, const std::optional<Instant>& to) {
  if (!from || !to) return std::nullopt;
  return support::secondsBetween(*from, *to);
}

bool isFullDay(const std::optional<std::string>& date) {
  return date && text::characterCount(*date) == 10;
}

MedicationKind kindOf(const std::vector<const Mention*>& t, const std::string& name, const std::string& key) {
  static const text::Regex supply(
      "\\b(strips?|lancets?|needles?|glucometer|meter|sensor|syringes?|bandage|orthosis|stockings?)\\b");
  static const text::Regex supplement(
      "\\b(cbd|glynac|probiotics?|vitamins?|multivitamin|omega|cranberry|coenzyme|collagen|creatine|herbal)"
      "\\b");
  static const std::set<std::string, std::less<>> drugClasses{
      "statin", "beta blocker",     "antibiotic", "analgesic", "calcium channel blocker",
      "nsaid",  "antihypertensive", "painkiller"};
  std::string text;
  for (const Mention* m : t) text.append(m->name).append(" ");
  text = text::lowercase(text.append(name));
  // The word expressions run only where one of their words occurs at all: the text holds every
  // name of the group, and most groups are none of these kinds.
  if (support::containsAny(text, {"strip", "lancet", "needle", "meter", "sensor", "syringe", "bandage",
                                  "orthosis", "stocking"}) &&
      supply.contains(text))
    return MedicationKind::supply;
  if (support::containsAny(
          text, {"vaccin", "comirnaty", "booster", "influvac", "vaxigrip", "fluarix", "spikevax", "vaxzevria",
                 "astrazeneca covid", "prevenar", "boostrix", "tetanus", "o\u010Dkov"}))
    return MedicationKind::vaccine;
  if (support::containsAny(text, {"cbd", "glynac", "probiotic", "vitamin", "omega", "cranberry", "coenzyme",
                                  "collagen", "creatine", "herbal"}) &&
      supplement.contains(text))
    return MedicationKind::supplement;
  if (support::containsAny(text, {"unspecified", "not named", "not stated", "unclear"}) ||
      drugClasses.contains(key))
    return MedicationKind::unspecified;
  return MedicationKind::medication;
}

std::string statusOf(const std::vector<const Mention*>& t) {
  const Mention& first = *t.front();
  const std::string s0 = first.statusOr("unknown");
  if (s0 == "stopped") return s0;
  for (const Mention* m : t)
    if (m->date == first.date && m->status == "stopped") return "stopped";
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i]->status != "stopped") continue;
    // Only recommendations, unknowns and inquiries came after the stop.
    const bool onlyHearsay =
        std::all_of(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(i), [](const Mention* m) {
          const std::string status = m->statusOr("unknown");
          return !recordsUse(status) || m->inquiry;
        });
    return onlyHearsay ? "stopped" : s0;
  }
  return s0;
}

struct Course {
  std::int64_t count = 0;
  enum class Unit { day, week, month } unit = Unit::day;
};

std::optional<Course> courseOf(const Mention& m) {
  static const text::Regex pattern("for (\\d+)\\s*(day|week|month)");
  std::string text = m.dose.value_or("");
  text.append(" ").append(m.frequency.value_or("")).append(" ").append(m.name);
  text = text::lowercase(text);
  // Most mentions state no course; the expression runs only where it can match.
  if (text.find("for ") == std::string::npos) return std::nullopt;
  const auto match = pattern.search(text);
  if (!match) return std::nullopt;
  Course course;
  const std::string_view digits = match->str(1);
  std::int64_t count = 0;
  bool readable = !digits.empty() && digits.size() <= 9;
  for (char c : digits) {
    if (c < '0' || c > '9') readable = false;
    count = count * 10 + (c - '0');
  }
  course.count = readable ? count : 0;
  const std::string_view matched = match->str();
  course.unit = matched.find("week") != std::string_view::npos    ? Course::Unit::week
                : matched.find("month") != std::string_view::npos ? Course::Unit::month
                                                                  : Course::Unit::day;
  return course;
}

// The day a course from `from` ends; nothing when the end lies past the four-digit years that
// dates are written in (a count of "999999999 days" is a failed addition, not a course end).
std::optional<std::string> courseEnd(std::chrono::year_month_day from, const Course& course) {
  using namespace std::chrono;
  constexpr year lastYear{9999};
  if (course.unit == Course::Unit::month) {
    const std::int64_t months =
        (static_cast<int>(from.year()) * std::int64_t{12}) + (static_cast<unsigned>(from.month()) - 1);
    if (course.count > static_cast<int>(lastYear) * std::int64_t{12} + 11 - months) return std::nullopt;
    return support::dayText(support::addMonths(from, course.count));
  }
  const std::int64_t count = course.unit == Course::Unit::week ? course.count * 7 : course.count;
  const sys_days end = sys_days{from} + days{count};
  if (end > sys_days{lastYear / December / 31}) return std::nullopt;
  return support::dayText(year_month_day{end});
}

std::optional<std::string> courseEndsOf(const std::vector<const Mention*>& t) {
  const Mention& first = *t.front();
  // Only a full start day gives a course end: a course from "2025-03" would end on a made-up day.
  if (!isFullDay(first.date)) return std::nullopt;
  const auto firstDay = day(first.date);
  if (!firstDay) return std::nullopt;
  if (const auto course = courseOf(first); course && course->count >= 1)
    return courseEnd(support::localDate(*firstDay), *course);
  for (std::size_t i = 1; i < t.size(); ++i) {
    const auto course = courseOf(*t[i]);
    if (!course || !isFullDay(t[i]->date)) continue;
    const auto span = secondsBetween(day(t[i]->date), firstDay);
    if (!span || *span < 0 || *span > 3'888'000) continue;
    if (course->count < 1) return std::nullopt;
    return courseEnd(support::localDate(*day(t[i]->date)), *course);
  }
  return std::nullopt;
}

// The last day a course of a month or a year ("2025-03", "2025") can be taken, counted from the
// last day of that period: never shown, it only keeps a short course from staying current.
std::optional<std::string> partialCourseEnd(const Mention& first) {
  const std::string& date = first.dateOrEmpty();
  const bool year = date.size() == 4;
  const bool month = date.size() == 7 && date[4] == '-';
  if (!year && !month) return std::nullopt;
  for (std::size_t i = 0; i < date.size(); ++i)
    if (i != 4 && (date[i] < '0' || date[i] > '9')) return std::nullopt;
  const auto course = courseOf(first);
  const auto middle = day(date);
  if (!course || course->count < 1 || !middle) return std::nullopt;
  const std::chrono::year_month_day local = support::localDate(*middle);
  const std::chrono::month last = year ? std::chrono::December : local.month();
  return courseEnd(std::chrono::year_month_day{std::chrono::year_month_day_last{
                       local.year(), std::chrono::month_day_last{last}}},
                   *course);
}

std::vector<DoseEntry> doseHistoryOf(const std::vector<const Mention*>& t) {
  std::vector<DoseEntry> history;
  // The last step's dose and product as they are compared.
  const std::string* lastDose = nullptr;
  const std::string* lastProduct = nullptr;
  for (auto it = t.rbegin(); it != t.rend(); ++it) {
    const Mention& m = **it;
    const std::string_view status = m.status ? std::string_view(*m.status) : "unknown";
    if (m.detail.empty() && status != "started" && status != "stopped" && status != "changed") continue;
    const std::string& dose = *m.compactDetail;
    const std::string& product = *m.product;
    if (!history.empty() && *lastDose == dose && history.back().status == status && *lastProduct == product) {
      history.back().until = m.date;
      ++history.back().repeats;
      continue;
    }
    history.push_back({static_cast<std::int64_t>(history.size()), m.date, m.parsed->display, m.detail,
                       std::string(status), m.source(), std::nullopt, 1});
    lastDose = &dose;
    lastProduct = &product;
  }
  return history;
}

void addMarks(Medication& entry, const std::vector<const Mention*>& t) {
  std::vector<const Mention*> marked;
  for (auto it = t.rbegin(); it != t.rend(); ++it) {
    const Mention& m = **it;
    if (!m.date) continue;
    const std::string status = m.statusOr("unknown");
    entry.marks.push_back({*m.date, status, recordsUse(status) && !m.inquiry});
    marked.push_back(&m);
  }
  std::vector<std::string> takingDates;
  for (const Mark& mark : entry.marks)
    if (mark.taking) takingDates.push_back(mark.date);
  entry.takenFrom = earliest(takingDates);
  for (std::size_t i = 0; i < entry.marks.size(); ++i) {
    if (!entry.marks[i].taking || entry.marks[i].date != entry.takenFrom) continue;
    entry.startStated = entry.marks[i].status == "started";
    entry.takenSource = marked[i]->source();
    break;
  }
}

}  // namespace

std::vector<Medication> medications(Database& db, Instant today) {
  // Each row goes straight into its mention, by position in the order the statement names its
  // columns, with no copy of the row kept in between.
  std::vector<Mention> all;
  try {
    db.forEachRow(kQuery, {}, {}, {}, {}, [&](const RowView& row) {
      if (row.size() < 11) return;
      Mention& m = all.emplace_back();
      m.id = row.value(0).asInt64();
      m.name = row.value(1).takeString().value_or("");
      m.dose = row.value(2).takeString();
      m.frequency = row.value(3).takeString();
      m.status = row.value(4).takeString();
      m.rowDate = row.value(5).takeString();
      m.docID = row.value(6).takeString();
      m.page = row.value(7).asInt64();
      m.title = row.value(8).takeString();
      m.path = row.value(9).takeString();
      m.docDate = row.value(10).takeString();
    });
  } catch (const DatabaseError&) {
    return {};  // as a statement that returned no rows
  }
  if (all.empty()) return {};
  // Only a mention without a date of its own is dated by its visit.
  support::LazyVisitDates visits(db, "SELECT doc_id FROM medications WHERE date IS NULL");

  Generics generics = knownGenerics();
  // What each distinct name gives, worked out once per call: documents repeat the same few names.
  struct NameFacts {
    MedName parsed;
    bool inquiry = false;
    std::string product;
  };
  std::unordered_map<std::string, NameFacts> parsedNames;
  std::unordered_map<std::string, std::string> compactDetails;
  for (Mention& m : all) {
    auto [facts, unseen] = parsedNames.try_emplace(m.name);
    if (unseen) {
      facts->second.parsed = parseMedName(m.name);
      facts->second.inquiry = matchesInquiry(m.name);
      facts->second.product = text::lowercase(facts->second.parsed.display);
    }
    m.parsed = &facts->second.parsed;
    m.product = &facts->second.product;
    m.inquiry = facts->second.inquiry;
    // A brand-to-generic pair learned from the rows: the first pair for a base wins, and a
    // generic that is itself a known brand is never learned.
    const MedName& p = *m.parsed;
    if (p.generic && !p.base.empty() && !generics.contains(p.base) && p.base != *p.generic &&
        !knownGenerics().contains(*p.generic))
      generics.emplace(p.base, *p.generic);
    m.date = m.rowDate ? m.rowDate : visits.date(m.docID, m.page);
    if (!m.date) m.date = m.docDate;
    m.detail = detailOf(m);
    auto [compact, newDetail] = compactDetails.try_emplace(m.detail);
    if (newDetail) std::erase(compact->second = text::lowercase(m.detail), ' ');
    m.compactDetail = &compact->second;
  }
  std::vector<const Mention*> ordered;
  ordered.reserve(all.size());
  for (const Mention& m : all) ordered.push_back(&m);
  std::stable_sort(ordered.begin(), ordered.end(), [](const Mention* a, const Mention* b) {
    const std::string& da = a->dateOrEmpty();
    const std::string& db = b->dateOrEmpty();
    if (da != db) return da > db;
    return a->id.value_or(0) > b->id.value_or(0);
  });

  std::vector<std::string> keys;
  std::unordered_map<std::string, std::vector<const Mention*>> groups;
  std::unordered_map<std::string, std::string> keyOfBase;
  for (const Mention* m : ordered) {
    if (m->parsed->base.empty()) continue;
    auto [known, unseen] = keyOfBase.try_emplace(m->parsed->base);
    if (unseen) known->second = keyOf(m->parsed->base, generics);
    const std::string& key = known->second;
    auto [group, added] = groups.try_emplace(key);
    if (added) keys.push_back(key);
    group->second.push_back(m);
  }

  const std::string staleCutoff = cutoff(24, today);
  const std::string recommendedCutoff = cutoff(4, today);
  const std::string todayText = ISO::day(today);
  std::vector<Medication> result;
  result.reserve(keys.size());
  for (const std::string& key : keys) {
    const std::vector<const Mention*>& t = groups.at(key);
    const Mention& first = *t.front();
    Medication entry;
    entry.id = key;
    entry.name = nameOf(t, key, generics);

    entry.detail = first.detail;
    const auto firstDay = day(first.date);
    if (entry.detail.empty() && isFullDay(first.date) && firstDay) {
      // An undosed newest mention takes the dose of a recent older one that still records use.
      for (std::size_t i = 1; i < t.size(); ++i) {
        const Mention& m = *t[i];
        const std::string status = m.statusOr("");
        if (m.detail.empty() || !isFullDay(m.date) || status == "historical" || status == "stopped") continue;
        const auto span = secondsBetween(day(m.date), firstDay);
        if (!span || *span < 0 || *span > 15'811'200) continue;
        entry.detail = m.detail;
        entry.detailDate = m.date;
        break;
      }
    }
    entry.kind = kindOf(t, entry.name, key);
    entry.status = statusOf(t);
    const Mention* sourceMention = &first;
    if (entry.status == "stopped") {
      for (const Mention* m : t)
        if (m->status == "stopped") {
          sourceMention = m;
          break;
        }
      entry.detail = sourceMention->detail;
      entry.detailDate.reset();
    }
    entry.lastDate = sourceMention->date;
    entry.source = sourceMention->source();
    entry.courseEnds = courseEndsOf(t);
    const std::optional<std::string> activeUntil =
        entry.courseEnds ? entry.courseEnds : partialCourseEnd(first);

    for (const Mention* m : t) {
      if (std::find(entry.names.begin(), entry.names.end(), m->name) == entry.names.end())
        entry.names.push_back(m->name);
      if (m->date) entry.dates.push_back(*m->date);
    }
    entry.mentions = static_cast<std::int64_t>(t.size());
    entry.firstDate = earliest(entry.dates);
    const Mention* earliestMention = t.back();
    for (const Mention* m : t)
      if (m->date == entry.firstDate) {
        earliestMention = m;
        break;
      }
    entry.firstSource = earliestMention->source();

    const std::string& status = entry.status;
    const std::string& firstDate = first.dateOrEmpty();
    entry.isActive =
        (status == "current" || status == "started" || status == "changed" || status == "recommended") &&
        !first.inquiry && entry.kind == MedicationKind::medication && firstDate >= staleCutoff &&
        (status != "recommended" || firstDate >= recommendedCutoff) &&
        (!activeUntil || *activeUntil >= todayText);

    entry.doseHistory = doseHistoryOf(t);
    addMarks(entry, t);
    result.push_back(std::move(entry));
  }
  return result;
}

}  // namespace orvane::Clinical

std::size_t std::hash<orvane::Clinical::Mark>::operator()(const orvane::Clinical::Mark& m) const noexcept {
  return std::hash<std::string>{}(m.date) ^ (std::hash<std::string>{}(m.status) << 1) ^
         (m.taking ? 0x9e37 : 0);
}
