#include "core/clinical/medications.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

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

constexpr std::string_view kMedicationsQuery =
    "SELECT m.id, m.name, m.dose, m.frequency, m.status, m.date, m.doc_id, m.page, d.title, d.path, "
    "d.doc_date\n"
    "  FROM medications m JOIN documents d ON d.id = m.doc_id\n"
    " WHERE d.about_other IS NULL AND d.status NOT IN ('missing', 'ignored', 'duplicate')";
// The document's title, which names the sources and nothing else: a row kept from the last read
// is told unchanged by its other cells.
constexpr std::size_t kMedicationTitleColumn = 8;
// The columns a mention keeps as texts: the document's id, title, path and date.
constexpr std::initializer_list<std::size_t> kMentionColumns{6, kMedicationTitleColumn, 9, 10};

// The statuses that record actual use of a drug.
bool recordsUse(std::string_view status) {
  return status == "current" || status == "started" || status == "changed" || status == "stopped" ||
         status == "historical";
}

// What the kind of an entry reads from one of its names, lower-cased: the kinds whose words occur
// in it, and the ends where a two-word phrase may run on into the next name.
struct KindWords {
  bool supply = false;
  bool vaccine = false;
  bool supplement = false;
  bool unspecified = false;
  bool endsWithAstrazeneca = false;
  bool endsWithNot = false;
  bool startsWithCovid = false;
  bool startsWithNamedOrStated = false;
};

KindWords kindWordsOf(std::string_view name) {
  static const text::Regex supply(
      "\\b(strips?|lancets?|needles?|glucometer|meter|sensor|syringes?|bandage|orthosis|stockings?)\\b");
  static const text::Regex supplement(
      "\\b(cbd|glynac|probiotics?|vitamins?|multivitamin|omega|cranberry|coenzyme|collagen|creatine|herbal)"
      "\\b");
  const std::string text = text::lowercase(name);
  KindWords words;
  // The word expressions run only where one of their words occurs at all.
  words.supply = support::containsAny(text, {"strip", "lancet", "needle", "meter", "sensor", "syringe",
                                             "bandage", "orthosis", "stocking"}) &&
                 supply.contains(text);
  words.vaccine = support::containsAny(
      text, {"vaccin", "comirnaty", "booster", "influvac", "vaxigrip", "fluarix", "spikevax", "vaxzevria",
             "astrazeneca covid", "prevenar", "boostrix", "tetanus", "o\u010Dkov"});
  words.supplement =
      support::containsAny(text, {"cbd", "glynac", "probiotic", "vitamin", "omega", "cranberry", "coenzyme",
                                  "collagen", "creatine", "herbal"}) &&
      supplement.contains(text);
  words.unspecified = support::containsAny(text, {"unspecified", "not named", "not stated", "unclear"});
  words.endsWithAstrazeneca = text.ends_with("astrazeneca");
  words.endsWithNot = text.ends_with("not");
  words.startsWithCovid = text.starts_with("covid");
  words.startsWithNamedOrStated = text.starts_with("named") || text.starts_with("stated");
  return words;
}

struct Course {
  std::int64_t count = 0;
  enum class Unit { day, week, month } unit = Unit::day;
};

std::optional<Course> courseOf(const std::string* dose, const std::string* frequency,
                               const std::string& name) {
  static const text::Regex pattern("for (\\d+)\\s*(day|week|month)");
  std::string text = dose ? *dose : std::string();
  text.append(" ").append(frequency ? *frequency : std::string()).append(" ").append(name);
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

// What each distinct name gives, worked out once per call: documents repeat the same few names.
struct NameFacts {
  MedName parsed;
  bool inquiry = false;
  std::string product;  // the parsed display lower-cased
  KindWords kindWords;
  std::size_t group = std::string::npos;  // the entry its mentions join, once known in this read
  std::uint64_t pass = 0;                 // the last read that met the name
};

// Dose and frequency joined for display, and as they are compared between dose steps.
struct DetailFacts {
  std::string detail;
  std::string compact;  // lower-cased without blanks
};

// One medication row as the merge sees it, held from one read to the next. Texts that repeat from
// row to row are shared.
struct MedicationMention {
  // The row's own texts, in this order among `texts`.
  enum Text : std::size_t { kDocID, kTitle, kPath, kDocDate };
  std::optional<std::int64_t> id;
  const std::string* name = nullptr;  // "" for NULL
  const std::string* dose = nullptr;  // nullptr for NULL
  const std::string* frequency = nullptr;
  const std::string* status = nullptr;  // nullptr for NULL
  // The mention date: the row's own, else worked out anew each read, as a visit added or moved
  // dates a row that did not change.
  std::optional<std::string> date;
  bool dated = false;  // by the row's own date
  std::optional<std::int64_t> page;
  support::PackedTexts texts;
  support::RowDigest digest;                      // of the row as read, to tell it unchanged next time
  std::array<std::uint64_t*, 3> textPasses = {};  // the last read that met its dose, frequency, status
  NameFacts* facts = nullptr;
  const MedName* parsed = nullptr;
  const std::string* product = nullptr;
  bool inquiry = false;
  const std::string* detail = nullptr;
  const std::string* compactDetail = nullptr;
  const std::optional<Course>* course = nullptr;

  std::string_view statusOr(std::string_view fallback) const {
    return status ? std::string_view(*status) : fallback;
  }
  bool statusIs(std::string_view value) const { return status && *status == value; }
  Source source() const {
    return Source{std::string(texts[kTitle].value_or("")), texts.string(kDocID), page, texts.string(kPath)};
  }
  const std::string& dateOrEmpty() const {
    static const std::string empty;
    return date ? *date : empty;
  }
};

// Dose and frequency joined by " · ", each trimmed of horizontal white space, the empty ones left out.
std::string detailOf(const std::string* dose, const std::string* frequency) {
  std::string out;
  for (const std::string* part : {dose, frequency}) {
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

std::string nameOf(const std::vector<MedicationMention*>& t, const std::string& key,
                   const Generics& generics) {
  const MedicationMention* m1 = nullptr;
  for (const MedicationMention* m : t) {
    const std::string_view status = m->statusOr("");
    if (m->parsed->base != key && status != "historical" && status != "stopped") {
      m1 = m;
      break;
    }
  }
  if (!m1)
    for (const MedicationMention* m : t)
      if (m->parsed->base != key) {
        m1 = m;
        break;
      }
  if (!m1) return t.front()->parsed->display;
  if (text::lowercase(m1->parsed->display).find(key) != std::string::npos) return m1->parsed->display;
  const auto displayOfKey = [&] {
    for (const MedicationMention* m : t)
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

// The kind read from the names of all mentions and the entry's own name, as one lower-cased text
// of them joined by spaces: a word lies inside one name, and a two-word phrase inside one or across
// the space between two neighbours.
MedicationKind kindOf(const std::vector<MedicationMention*>& t, const std::string& name,
                      const std::string& key) {
  static const std::set<std::string, std::less<>> drugClasses{
      "statin", "beta blocker",     "antibiotic", "analgesic", "calcium channel blocker",
      "nsaid",  "antihypertensive", "painkiller"};
  KindWords all;
  // Where the name before ends: an empty text before the first.
  bool afterAstrazeneca = false;
  bool afterNot = false;
  const auto add = [&](const KindWords& words) {
    all.supply = all.supply || words.supply;
    all.vaccine = all.vaccine || words.vaccine || (afterAstrazeneca && words.startsWithCovid);
    all.supplement = all.supplement || words.supplement;
    all.unspecified = all.unspecified || words.unspecified || (afterNot && words.startsWithNamedOrStated);
    afterAstrazeneca = words.endsWithAstrazeneca;
    afterNot = words.endsWithNot;
  };
  for (const MedicationMention* m : t) add(m->facts->kindWords);
  add(kindWordsOf(name));
  if (all.supply) return MedicationKind::supply;
  if (all.vaccine) return MedicationKind::vaccine;
  if (all.supplement) return MedicationKind::supplement;
  if (all.unspecified || drugClasses.contains(key)) return MedicationKind::unspecified;
  return MedicationKind::medication;
}

std::string statusOf(const std::vector<MedicationMention*>& t) {
  const MedicationMention& first = *t.front();
  const std::string_view s0 = first.statusOr("unknown");
  if (s0 == "stopped") return std::string(s0);
  for (const MedicationMention* m : t)
    if (m->date == first.date && m->statusIs("stopped")) return "stopped";
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!t[i]->statusIs("stopped")) continue;
    // Only recommendations, unknowns and inquiries came after the stop.
    const bool onlyHearsay = std::all_of(
        t.begin(), t.begin() + static_cast<std::ptrdiff_t>(i),
        [](const MedicationMention* m) { return !recordsUse(m->statusOr("unknown")) || m->inquiry; });
    return onlyHearsay ? "stopped" : std::string(s0);
  }
  return std::string(s0);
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

std::optional<std::string> courseEndsOf(const std::vector<MedicationMention*>& t) {
  const MedicationMention& first = *t.front();
  // Only a full start day gives a course end: a course from "2025-03" would end on a made-up day.
  if (!isFullDay(first.date)) return std::nullopt;
  const auto firstDay = day(first.date);
  if (!firstDay) return std::nullopt;
  if (const auto& course = *first.course; course && course->count >= 1)
    return courseEnd(support::localDate(*firstDay), *course);
  for (std::size_t i = 1; i < t.size(); ++i) {
    const auto& course = *t[i]->course;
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
std::optional<std::string> partialCourseEnd(const MedicationMention& first) {
  const std::string& date = first.dateOrEmpty();
  const bool year = date.size() == 4;
  const bool month = date.size() == 7 && date[4] == '-';
  if (!year && !month) return std::nullopt;
  for (std::size_t i = 0; i < date.size(); ++i)
    if (i != 4 && (date[i] < '0' || date[i] > '9')) return std::nullopt;
  const auto& course = *first.course;
  const auto middle = day(date);
  if (!course || course->count < 1 || !middle) return std::nullopt;
  const std::chrono::year_month_day local = support::localDate(*middle);
  const std::chrono::month last = year ? std::chrono::December : local.month();
  return courseEnd(std::chrono::year_month_day{std::chrono::year_month_day_last{
                       local.year(), std::chrono::month_day_last{last}}},
                   *course);
}

std::vector<DoseEntry> doseHistoryOf(const std::vector<MedicationMention*>& t) {
  // The steps are found first and built once their number is known, so that none is moved.
  struct Step {
    MedicationMention* start = nullptr;
    const MedicationMention* last = nullptr;  // the last repeat merged into it
    std::string_view status;
    std::int64_t repeats = 1;
  };
  std::vector<Step> steps;
  steps.reserve(t.size());
  for (auto it = t.rbegin(); it != t.rend(); ++it) {
    MedicationMention& m = **it;
    const std::string_view status = m.statusOr("unknown");
    if (m.detail->empty() && status != "started" && status != "stopped" && status != "changed") continue;
    if (!steps.empty()) {
      // Mentions of one name, or of one dose and frequency, share their texts.
      Step& step = steps.back();
      const MedicationMention& start = *step.start;
      if ((start.compactDetail == m.compactDetail || *start.compactDetail == *m.compactDetail) &&
          step.status == status && (start.product == m.product || *start.product == *m.product)) {
        step.last = &m;
        ++step.repeats;
        continue;
      }
    }
    steps.push_back({&m, nullptr, status, 1});
  }
  std::vector<DoseEntry> history;
  history.reserve(steps.size());
  for (const Step& step : steps) {
    DoseEntry& entry = history.emplace_back();
    entry.id = static_cast<std::int64_t>(history.size() - 1);
    entry.date = step.start->date;
    entry.product = step.start->parsed->display;
    entry.dose = *step.start->detail;
    entry.status = step.status;
    entry.source = step.start->source();
    if (step.last) entry.until = step.last->date;
    entry.repeats = step.repeats;
  }
  return history;
}

void addMarks(Medication& entry, const std::vector<MedicationMention*>& t) {
  std::vector<const MedicationMention*> marked;
  entry.marks.reserve(t.size());
  marked.reserve(t.size());
  for (auto it = t.rbegin(); it != t.rend(); ++it) {
    const MedicationMention& m = **it;
    if (!m.date) continue;
    const std::string_view status = m.statusOr("unknown");
    entry.marks.push_back({*m.date, std::string(status), recordsUse(status) && !m.inquiry});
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

// A mention's place in the newest-first order. The date's first sixteen bytes, read as two
// numbers, settle most comparisons without a look at the text.
struct Placed {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::string_view date;
  std::int64_t id = 0;
  MedicationMention* mention = nullptr;
};

Placed placed(MedicationMention& m) {
  Placed p{0, 0, m.dateOrEmpty(), m.id.value_or(0), &m};
  unsigned char bytes[16] = {};
  std::memcpy(bytes, p.date.data(), std::min(p.date.size(), sizeof bytes));
  for (std::size_t i = 0; i < 8; ++i) {
    p.high = (p.high << 8) | bytes[i];
    p.low = (p.low << 8) | bytes[i + 8];
  }
  return p;
}

// The two dates compared as texts.
int compareDates(const Placed& a, const Placed& b) {
  if (a.high != b.high) return a.high < b.high ? -1 : 1;
  if (a.low != b.low) return a.low < b.low ? -1 : 1;
  if (a.date.size() == b.date.size() && a.date.size() <= 16) return 0;
  return a.date.compare(b.date);
}

// Texts looked up by view, so that a row's text is copied only the first time it is seen.
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

template <class Value>
std::pair<std::pair<const std::string, Value>*, bool> entryFor(TextMap<Value>& map, std::string_view text) {
  if (const auto found = map.find(text); found != map.end()) return {&*found, false};
  return {&*map.emplace(std::string(text), Value{}).first, true};
}

// The mentions read and the texts and facts they share. The mentions point into the maps, so all
// of it lives as long as the merge, and may live on for the next read.
struct MedicationMentionStore {
  support::KeptRows<MedicationMention>::Rows all;
  TextMap<NameFacts> names;
  TextMap<std::uint64_t> texts;  // doses, frequencies and statuses, with the last read that met them
  std::map<std::pair<const std::string*, const std::string*>, DetailFacts> details;
  std::map<std::pair<const DetailFacts*, const NameFacts*>, std::optional<Course>> courses;
  std::uint64_t pass = 0;
  std::size_t workedOut = 0;  // rows of this read whose name was worked out
  std::size_t rowsRead = 0;   // rows of this read taken up anew
};

// Each row goes straight into its mention, by position in the order the statement names its
// columns; the texts that repeat from row to row are read in place and kept once. False when the
// statement fails.
bool readMedicationMentions(Database& db, MedicationMentionStore& store) {
  // The mentions of the last read, by id: a row read as it was then is taken over, not read again.
  support::KeptRows<MedicationMention> previous(store.all);
  auto& all = store.all;
  all.reserve(previous.size() + previous.size() / 32 + 16);
  auto& names = store.names;
  auto& texts = store.texts;
  std::string scratch;
  // A name met by an earlier read joins this read's entries anew.
  const auto meetName = [&](NameFacts& facts) {
    if (facts.pass == store.pass) return;
    facts.pass = store.pass;
    facts.group = std::string::npos;
  };
  try {
    db.forEachRow(kMedicationsQuery, {}, {}, {}, {}, [&](const RowView& row) {
      if (row.size() < 11) return;
      support::RowDigest digest;
      digest.addAllBut(row, kMedicationTitleColumn);
      if (auto same = previous.take(row, digest)) {
        MedicationMention& m = *all.emplace_back(std::move(same));
        // Its document retitled since: only the title is read again.
        if (m.texts[MedicationMention::kTitle] != support::columnText(row, kMedicationTitleColumn, scratch))
          m.texts = support::PackedTexts(row, kMentionColumns);
        meetName(*m.facts);
        for (std::uint64_t* pass : m.textPasses)
          if (pass) *pass = store.pass;
        return;
      }
      ++store.rowsRead;
      MedicationMention& m = *all.emplace_back(std::make_unique<MedicationMention>());
      m.digest = digest;
      m.id = support::columnInt64(row, 0);
      auto [name, unseen] = entryFor(names, support::columnText(row, 1, scratch).value_or(""));
      m.name = &name->first;
      m.facts = &name->second;
      NameFacts& facts = name->second;
      if (unseen) {
        facts.parsed = parseMedName(name->first);
        facts.inquiry = matchesInquiry(name->first);
        facts.product = text::lowercase(facts.parsed.display);
        facts.kindWords = kindWordsOf(name->first);
        ++store.workedOut;
      }
      meetName(facts);
      std::size_t column = 2;
      for (const std::string** text : {&m.dose, &m.frequency, &m.status}) {
        const std::size_t at = column++;
        const auto cell = support::columnText(row, at, scratch);
        if (!cell) continue;
        auto* entry = entryFor(texts, *cell).first;
        entry->second = store.pass;
        *text = &entry->first;
        m.textPasses[at - 2] = &entry->second;
      }
      m.date = support::columnString(row, 5);
      m.dated = m.date.has_value();
      m.page = support::columnInt64(row, 7);
      m.texts = support::PackedTexts(row, kMentionColumns);
    });
  } catch (const DatabaseError&) {
    all.clear();
    return false;
  }
  return true;
}

// Gives each mention its name's facts, its date, its detail and its course, and learns the
// brand-to-generic pairs the rows name.
void settleMedicationMentions(Database& db, MedicationMentionStore& store, Generics& generics) {
  // Only a mention without a date of its own is dated by its visit.
  support::LazyVisitDates visits(db, "SELECT doc_id FROM medications WHERE date IS NULL");
  for (const auto& held : store.all) {
    MedicationMention& m = *held;
    const NameFacts& facts = *m.facts;
    m.parsed = &facts.parsed;
    m.product = &facts.product;
    m.inquiry = facts.inquiry;
    // A brand-to-generic pair learned from the rows: the first pair for a base wins, and a
    // generic that is itself a known brand is never learned. Later rows of a name add nothing.
    const MedName& p = facts.parsed;
    if (p.generic && !p.base.empty() && !generics.contains(p.base) && p.base != *p.generic &&
        !knownGenerics().contains(*p.generic))
      generics.emplace(p.base, *p.generic);
    if (!m.dated) {
      m.date = visits.date(m.texts[MedicationMention::kDocID], m.page);
      if (!m.date) m.date = m.texts.string(MedicationMention::kDocDate);
    }
    auto [detail, newDetail] = store.details.try_emplace({m.dose, m.frequency});
    if (newDetail) {
      detail->second.detail = detailOf(m.dose, m.frequency);
      std::erase(detail->second.compact = text::lowercase(detail->second.detail), ' ');
    }
    m.detail = &detail->second.detail;
    m.compactDetail = &detail->second.compact;
    auto [course, newCourse] = store.courses.try_emplace({&detail->second, &facts});
    if (newCourse) course->second = courseOf(m.dose, m.frequency, *m.name);
    m.course = &course->second;
  }
}

// The entries' keys in the order their newest mentions come, and each entry's mentions newest first.
struct MedicationGroups {
  std::vector<std::string> keys;
  std::vector<std::vector<MedicationMention*>> groups;
};

MedicationGroups groupMedicationMentions(const support::KeptRows<MedicationMention>::Rows& all,
                                         const Generics& generics) {
  std::vector<Placed> order;
  order.reserve(all.size());
  for (const auto& m : all) order.push_back(placed(*m));
  std::stable_sort(order.begin(), order.end(), [](const Placed& a, const Placed& b) {
    if (const int c = compareDates(a, b); c != 0) return c > 0;
    return a.id > b.id;
  });

  MedicationGroups out;
  auto& [keys, groups] = out;
  std::unordered_map<std::string, std::size_t> groupOfKey;
  std::unordered_map<std::string, std::string> keyOfBase;
  for (const Placed& p : order) {
    MedicationMention* m = p.mention;
    NameFacts& facts = *m->facts;
    if (facts.parsed.base.empty()) continue;
    if (facts.group == std::string::npos) {
      auto [known, unseen] = keyOfBase.try_emplace(facts.parsed.base);
      if (unseen) known->second = keyOf(facts.parsed.base, generics);
      auto [group, added] = groupOfKey.try_emplace(known->second, keys.size());
      if (added) {
        keys.push_back(known->second);
        groups.emplace_back();
      }
      facts.group = group->second;
    }
    groups[facts.group].push_back(m);
  }
  return out;
}

// The days an active entry's newest mention may not be older than, and today, as texts.
struct MedicationActiveCutoffs {
  std::string stale;
  std::string recommended;
  std::string today;
};

// The entry of one group of mentions, newest first.
Medication medicationOfGroup(const std::string& key, const std::vector<MedicationMention*>& t,
                             const Generics& generics, const MedicationActiveCutoffs& cutoffs) {
  const MedicationMention& first = *t.front();
  Medication entry;
  entry.id = key;
  entry.name = nameOf(t, key, generics);

  entry.detail = *first.detail;
  const auto firstDay = day(first.date);
  if (entry.detail.empty() && isFullDay(first.date) && firstDay) {
    // An undosed newest mention takes the dose of a recent older one that still records use.
    for (std::size_t i = 1; i < t.size(); ++i) {
      const MedicationMention& m = *t[i];
      const std::string_view status = m.statusOr("");
      if (m.detail->empty() || !isFullDay(m.date) || status == "historical" || status == "stopped") continue;
      const auto span = secondsBetween(day(m.date), firstDay);
      if (!span || *span < 0 || *span > 15'811'200) continue;
      entry.detail = *m.detail;
      entry.detailDate = m.date;
      break;
    }
  }
  entry.kind = kindOf(t, entry.name, key);
  entry.status = statusOf(t);
  const MedicationMention* sourceMention = &first;
  if (entry.status == "stopped") {
    for (const MedicationMention* m : t)
      if (m->statusIs("stopped")) {
        sourceMention = m;
        break;
      }
    entry.detail = *sourceMention->detail;
    entry.detailDate.reset();
  }
  entry.lastDate = sourceMention->date;
  entry.source = sourceMention->source();
  entry.courseEnds = courseEndsOf(t);
  const std::optional<std::string> activeUntil =
      entry.courseEnds ? entry.courseEnds : partialCourseEnd(first);

  // Equal names are one shared text.
  std::vector<const std::string*> seenNames;
  entry.dates.reserve(t.size());
  for (const MedicationMention* m : t) {
    if (std::find(seenNames.begin(), seenNames.end(), m->name) == seenNames.end()) {
      seenNames.push_back(m->name);
      entry.names.push_back(*m->name);
    }
    if (m->date) entry.dates.push_back(*m->date);
  }
  entry.mentions = static_cast<std::int64_t>(t.size());
  entry.firstDate = earliest(entry.dates);
  const MedicationMention* earliestMention = t.back();
  for (const MedicationMention* m : t)
    if (m->date == entry.firstDate) {
      earliestMention = m;
      break;
    }
  entry.firstSource = earliestMention->source();

  const std::string& status = entry.status;
  const std::string& firstDate = first.dateOrEmpty();
  entry.isActive =
      (status == "current" || status == "started" || status == "changed" || status == "recommended") &&
      !first.inquiry && entry.kind == MedicationKind::medication && firstDate >= cutoffs.stale &&
      (status != "recommended" || firstDate >= cutoffs.recommended) &&
      (!activeUntil || *activeUntil >= cutoffs.today);

  addMarks(entry, t);
  // Last: the dose steps take their sources from the mentions.
  entry.doseHistory = doseHistoryOf(t);
  return entry;
}

}  // namespace

struct MedicationsKeep::State {
  MedicationMentionStore store;
  // What the last list was made of, while it stands for the rows.
  std::optional<support::RowDigest> made;
};

MedicationsKeep::MedicationsKeep() : state_(std::make_unique<State>()) {}
MedicationsKeep::~MedicationsKeep() = default;

std::size_t MedicationsKeep::lastRowsWorkedOut() const {
  return state_->store.workedOut;
}

std::size_t MedicationsKeep::lastRowsRead() const {
  return state_->store.rowsRead;
}

std::vector<Medication> medications(Database& db, Instant today) {
  return medications(db, today, nullptr);
}

namespace {

// The merged list; nothing when `sameGivesNothing` and it is made of what the keep's last list was.
std::optional<std::vector<Medication>> mergedMedications(Database& db, Instant today, MedicationsKeep* keep,
                                                         bool sameGivesNothing) {
  MedicationsKeep once;
  MedicationsKeep::State& state = (keep ? *keep : once).state();
  MedicationMentionStore& store = state.store;
  std::optional<support::RowDigest> made = std::exchange(state.made, std::nullopt);
  ++store.pass;
  store.workedOut = 0;
  store.rowsRead = 0;
  // The mentions stay for the next read with the texts' facts they point at, unless most of those
  // are of rows gone by now (the keep holds about what the library holds).
  struct Settle {
    MedicationMentionStore& store;
    bool kept;
    ~Settle() {
      if (!kept) store.all.clear();
      const auto met = [this](std::size_t count, std::uint64_t pass) {
        return count + (pass == store.pass ? 1 : 0);
      };
      std::size_t names = 0;
      for (const auto& [name, facts] : store.names) names = met(names, facts.pass);
      std::size_t texts = 0;
      for (const auto& [text, pass] : store.texts) texts = met(texts, pass);
      if (store.names.size() > 2 * names + 256 || store.texts.size() > 2 * texts + 256) {
        store.all.clear();
        store.courses.clear();
        store.details.clear();
        store.texts.clear();
        store.names.clear();
      }
    }
  } settle{store, keep != nullptr};
  // A statement that fails gives what one that returned no rows would.
  if (!readMedicationMentions(db, store) || store.all.empty()) return std::vector<Medication>{};
  Generics generics = knownGenerics();
  settleMedicationMentions(db, store, generics);
  const MedicationActiveCutoffs cutoffs{cutoff(24, today), cutoff(4, today), ISO::day(today)};

  // The list is made of the rows in the order they came (the first pair of names learned wins),
  // each row's date and the day.
  support::RowDigest inputs;
  for (const auto& m : store.all) {
    inputs.add(m->digest);
    inputs.addNullable(m->date);
  }
  for (const std::string* day : {&cutoffs.stale, &cutoffs.recommended, &cutoffs.today}) inputs.add(*day);
  if (sameGivesNothing && made == inputs) {
    state.made = inputs;
    return std::nullopt;
  }

  const MedicationGroups grouped = groupMedicationMentions(store.all, generics);
  std::vector<Medication> result;
  result.reserve(grouped.keys.size());
  for (std::size_t g = 0; g < grouped.keys.size(); ++g)
    result.push_back(medicationOfGroup(grouped.keys[g], grouped.groups[g], generics, cutoffs));
  state.made = inputs;
  return result;
}

}  // namespace

std::vector<Medication> medications(Database& db, Instant today, MedicationsKeep* keep) {
  return *mergedMedications(db, today, keep, false);
}

std::optional<std::vector<Medication>> changedMedications(Database& db, Instant today,
                                                          MedicationsKeep& keep) {
  return mergedMedications(db, today, &keep, true);
}

}  // namespace orvane::Clinical

std::size_t std::hash<orvane::Clinical::Mark>::operator()(const orvane::Clinical::Mark& m) const noexcept {
  return std::hash<std::string>{}(m.date) ^ (std::hash<std::string>{}(m.status) << 1) ^
         (m.taking ? 0x9e37 : 0);
}
