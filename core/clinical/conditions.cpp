#include "core/clinical/conditions.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/clinical/clinical_support.h"
#include "core/store/database.h"
#include "core/text/folding.h"
#include "core/text/icu_regex.h"
#include "core/text/utf8.h"

namespace orvane::Clinical {

namespace {

constexpr std::string_view kConditionsQuery =
    "SELECT c.id, c.name, c.name_original, c.icd10, c.status, c.date, c.doc_id, c.page, d.title, d.path, "
    "d.doc_date\n"
    "  FROM conditions c JOIN documents d ON d.id = c.doc_id\n"
    " WHERE d.about_other IS NULL AND d.status NOT IN ('missing', 'ignored', 'duplicate')";
// The document's title, which names the sources and nothing else: a row kept from the last read
// is told unchanged by its other cells.
constexpr std::size_t kConditionTitleColumn = 8;
// The columns a row keeps as texts, in the order of `Raw::Text`.
constexpr std::initializer_list<std::size_t> kRawColumns{1, 2, 3, 4, 5, 6, kConditionTitleColumn, 9, 10};

using Words = std::set<std::string, std::less<>>;

const std::optional<std::string> kNoCode;

// What a name gives: its identifying words, the name without its parenthesised parts and that
// name's length in characters.
struct NameWords {
  Words tokens;
  std::string bare;
  std::size_t bareLength = 0;
  std::uint64_t pass = 0;  // the last read that met the name
};

struct CleanCode {
  std::optional<std::string> code;
  std::uint64_t pass = 0;
};

// One condition row as read, held from one read to the next, with its mention date ("" when none
// is known), which each read works out anew: a visit added or moved dates a row that did not change.
struct Raw {
  // The row's texts, in this order among `texts`.
  enum Text : std::size_t { kName, kOriginal, kICD10, kStatus, kDate, kDocID, kTitle, kPath, kDocDate };
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> page;
  support::PackedTexts texts;
  support::RowDigest digest;  // of the row as read, to tell it unchanged on the next read
  std::string mentioned;
  bool email = false;
  // Shared by the rows of one name or code, held by the keep: a large library repeats a few.
  NameWords* words = nullptr;  // the name's identifying words and bare name
  CleanCode* coded = nullptr;  // the normalised ICD-10 code; none without a code

  std::optional<std::string_view> text(Text which) const { return texts[which]; }
  std::string_view name() const { return texts[kName].value_or(""); }  // "" for NULL
  const std::optional<std::string>& code() const { return coded ? coded->code : kNoCode; }
  const Words& tokens() const { return words->tokens; }
  // The row's own date when it states an onset before the visit; a year or month that covers
  // the visit is no onset.
  std::optional<std::string_view> onset() const {
    const auto date = text(kDate);
    if (email || mentioned.empty() || !date || !(*date < mentioned) || mentioned.starts_with(*date))
      return std::nullopt;
    return date;
  }
};

struct Group {
  Words tokens;
  std::set<std::string> icd;
  std::vector<const Raw*> items;
};

bool contains(const Words& words, std::string_view word) {
  return words.find(word) != words.end();
}

bool matches(const Words& t, const std::optional<std::string>& code, const Group& group) {
  const Words& g = group.tokens;
  // A side never joins the other side, whatever the code.
  if ((contains(g, "left") && contains(t, "right")) || (contains(g, "right") && contains(t, "left")))
    return false;
  if (code && group.icd.contains(*code)) return true;
  if (t.empty() || g.empty()) return false;
  std::size_t common = 0;
  for (const std::string& word : t) common += contains(g, word) ? 1 : 0;
  const std::size_t together = t.size() + g.size() - common;
  if (static_cast<double>(common) / static_cast<double>(together) >= 0.7) return true;
  const Words& smaller = t.size() <= g.size() ? t : g;
  const Words& larger = t.size() <= g.size() ? g : t;
  if (common != smaller.size()) return false;
  if (common > 1 || t.size() == g.size()) return true;
  // One word inside a longer name: only a long word, and not a different kind of the disorder.
  if (text::characterCount(*smaller.begin()) < 8) return false;
  for (const std::string& stem : differentKind())
    if (contains(larger, stem)) return false;
  return true;
}

// The name without parenthesised parts and the blanks before them.
std::string withoutParenthesised(const std::string& name) {
  static const text::Regex parenthesis("\\s*\\([^)]*\\)");
  return name.find('(') == std::string::npos ? name : parenthesis.replaceAll(name, "");
}

std::string displayName(const Group& group, const std::vector<std::string>& names,
                        const std::vector<const Raw*>& pool) {
  // Candidates are seen in place, each with its length: a pool may hold tens of thousands of rows.
  // Only names without a row of their own are worked out here.
  std::vector<std::pair<const std::string*, std::size_t>> candidates;
  std::vector<std::string> worked;
  // A name without identifying words ("Other") names the group only when no other name does.
  if (pool.empty()) {
    const bool anyWords = std::any_of(names.begin(), names.end(),
                                      [](const std::string& name) { return !tokens(name).empty(); });
    worked.reserve(names.size());
    for (const std::string& name : names) {
      if (anyWords && tokens(name).empty()) continue;
      worked.push_back(withoutParenthesised(name));
    }
    for (const std::string& bare : worked) candidates.emplace_back(&bare, text::characterCount(bare));
  } else {
    const bool anyWords =
        std::any_of(pool.begin(), pool.end(), [](const Raw* raw) { return !raw->tokens().empty(); });
    for (const Raw* raw : pool)
      if (!anyWords || !raw->tokens().empty())
        candidates.emplace_back(&raw->words->bare, raw->words->bareLength);
  }
  const std::string* best = nullptr;
  std::size_t bestLength = 0;
  for (const auto& [candidate, length] : candidates) {
    if (!best || length < bestLength || (length == bestLength && *candidate < *best)) {
      best = candidate;
      bestLength = length;
    }
  }
  // Diabetes is named by its type when a recent mention gives it.
  if (group.tokens == Words{"diabetes"} && !pool.empty()) {
    const std::string* typed = nullptr;
    std::size_t typedLength = 0;
    for (const auto& [candidate, length] : candidates) {
      if (text::lowercase(*candidate).find("type 2") == std::string::npos) continue;
      if (!typed || length < typedLength) {
        typed = candidate;
        typedLength = length;
      }
    }
    if (typed) best = typed;
  }
  return best ? *best : std::string();
}

Condition entryOf(const Group& group, const std::string& activeStart, Instant today) {
  const std::vector<const Raw*>& items = group.items;
  const Raw& first = *items.front();
  Condition c;
  // A condition of a large library has thousands of wordings: each is looked up, not searched for.
  std::unordered_set<std::string_view> named;
  named.reserve(items.size());
  for (const Raw* raw : items)
    if (named.insert(raw->name()).second) c.names.emplace_back(raw->name());

  const std::string nameWindow = cutoff(36, day(first.mentioned).value_or(today));
  std::vector<const Raw*> recent;
  std::vector<const Raw*> pool;
  for (const Raw* raw : items)
    if (raw->mentioned >= nameWindow) recent.push_back(raw);
  for (const Raw* raw : recent)
    if (!raw->email) pool.push_back(raw);
  if (pool.empty()) pool = recent;
  c.name = displayName(group, c.names, pool);

  c.status = first.text(Raw::kStatus).value_or("unknown");
  std::vector<std::string_view> documents;
  documents.reserve(items.size());
  for (const Raw* raw : items)
    if (const auto docID = raw->text(Raw::kDocID)) documents.push_back(*docID);
  std::sort(documents.begin(), documents.end());
  c.documents = std::unique(documents.begin(), documents.end()) - documents.begin();
  if (!group.icd.empty()) c.icd10 = *group.icd.begin();
  c.mentionList.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Raw& raw = *items[i];
    const auto onset = raw.onset();
    c.mentionList.push_back({static_cast<std::int64_t>(i), std::string(raw.name()),
                             raw.texts.string(Raw::kOriginal),
                             std::string(raw.text(Raw::kStatus).value_or("")),
                             raw.mentioned.empty() ? std::nullopt : std::optional(raw.mentioned),
                             onset ? std::optional(std::string(*onset)) : std::nullopt,
                             Source{std::string(raw.text(Raw::kTitle).value_or("")),
                                    raw.texts.string(Raw::kDocID), raw.page, raw.texts.string(Raw::kPath)}});
  }
  c.id = c.names.front() + "#" + std::to_string(first.id.value_or(0));

  // Seen in place: a condition of a large library has tens of thousands of dates.
  std::vector<std::string_view> known;
  std::vector<std::string_view> mentioned;
  std::vector<std::string_view> onsets;
  known.reserve(2 * items.size());
  mentioned.reserve(items.size());
  for (const Raw* raw : items) {
    if (const auto date = raw->text(Raw::kDate); !raw->email && date) known.push_back(*date);
    if (!raw->mentioned.empty()) {
      known.push_back(raw->mentioned);
      mentioned.push_back(raw->mentioned);
    }
    if (const auto onset = raw->onset()) onsets.push_back(*onset);
  }
  c.firstDate = earliest(known);
  c.firstMentioned = earliest(mentioned);
  c.onset = earliest(onsets);
  if (!first.mentioned.empty()) c.lastDate = first.mentioned;
  c.mentions = static_cast<std::int64_t>(items.size());
  c.source = c.mentionList.front().source;

  std::string allNames;
  for (std::size_t i = 0; i < c.names.size(); ++i) allNames += (i ? " " : "") + c.names[i];
  c.region = region(allNames);

  static const text::Regex allergy("intoleran|allerg|anaphyla");
  c.weight = (c.icd10 ? 3 : 0) + 2 * std::min<std::int64_t>(c.documents, 4) +
             std::min<std::int64_t>(c.mentions, 4) + (allergy.contains(text::lowercase(c.name)) ? 12 : 0);
  c.isActive = (c.status == "active" || c.status == "suspected") && first.mentioned >= activeStart;

  bool anyRecent = false;
  bool onlyUncodedMail = true;
  for (const Raw* raw : items) {
    if (raw->mentioned < activeStart) continue;
    anyRecent = true;
    if (!raw->email || raw->code()) onlyUncodedMail = false;
  }
  c.messagesOnly = anyRecent && onlyUncodedMail;
  return c;
}

}  // namespace

struct ConditionsKeep::State {
  // Node-based: the rows of a read point at their name's words.
  std::unordered_map<std::string, NameWords> byName;
  std::unordered_map<std::string, CleanCode> byCode;
  // The rows of the last read that completed.
  support::KeptRows<Raw>::Rows rows;
  std::uint64_t pass = 0;
  std::size_t workedOut = 0;
  std::size_t rowsRead = 0;
  // What the last list was made of, while it stands for the rows.
  std::optional<support::RowDigest> made;
};

ConditionsKeep::ConditionsKeep() : state_(std::make_unique<State>()) {}
ConditionsKeep::~ConditionsKeep() = default;

std::size_t ConditionsKeep::lastRowsWorkedOut() const {
  return state_->workedOut;
}

std::size_t ConditionsKeep::lastRowsRead() const {
  return state_->rowsRead;
}

std::vector<Condition> conditions(Database& db, Instant today) {
  return conditions(db, today, nullptr);
}

namespace {

// The merged list; nothing when `sameGivesNothing` and it is made of what the keep's last list was.
std::optional<std::vector<Condition>> mergedConditions(Database& db, Instant today, ConditionsKeep* keep,
                                                       bool sameGivesNothing) {
  ConditionsKeep once;
  ConditionsKeep::State& kept = (keep ? *keep : once).state();
  const std::optional<support::RowDigest> made = std::exchange(kept.made, std::nullopt);
  const std::uint64_t pass = ++kept.pass;
  kept.workedOut = 0;
  // Names and codes no row holds any more go once this read is over: the keep holds what the
  // library holds.
  struct Forget {
    ConditionsKeep::State& kept;
    std::uint64_t pass;
    ~Forget() {
      std::erase_if(kept.byName, [this](const auto& entry) { return entry.second.pass != pass; });
      std::erase_if(kept.byCode, [this](const auto& entry) { return entry.second.pass != pass; });
    }
  } forget{kept, pass};
  // The rows of the last read, by id: a row read as it was then is taken over, not read again.
  support::KeptRows<Raw> previous(kept.rows);
  kept.rowsRead = 0;
  support::KeptRows<Raw>::Rows raws;
  raws.reserve(previous.size() + previous.size() / 32 + 16);
  std::string scratch;
  try {
    db.forEachRow(kConditionsQuery, {}, {}, {}, {}, [&](const RowView& row) {
      if (row.size() < 11) return;
      support::RowDigest digest;
      digest.addAllBut(row, kConditionTitleColumn);
      if (auto same = previous.take(row, digest)) {
        Raw& raw = *raws.emplace_back(std::move(same));
        // Its document retitled since: only the title is read again.
        if (raw.text(Raw::kTitle) != support::columnText(row, kConditionTitleColumn, scratch))
          raw.texts = support::PackedTexts(row, kRawColumns);
        return;
      }
      ++kept.rowsRead;
      Raw& raw = *raws.emplace_back(std::make_unique<Raw>());
      raw.digest = digest;
      // By position, in the order the statement names its columns.
      raw.id = support::columnInt64(row, 0);
      raw.page = support::columnInt64(row, 7);
      raw.texts = support::PackedTexts(row, kRawColumns);
    });
  } catch (const DatabaseError&) {
    return std::vector<Condition>{};  // as a statement that returned no rows
  }
  if (raws.empty()) return std::vector<Condition>{};
  const VisitDates visits = VisitDates::load(db, "SELECT doc_id FROM conditions");

  for (const auto& held : raws) {
    Raw& raw = *held;
    auto mentioned = visits.date(raw.text(Raw::kDocID), raw.page);
    if (!mentioned) mentioned = raw.texts.string(Raw::kDocDate);
    if (!mentioned) mentioned = raw.texts.string(Raw::kDate);
    raw.mentioned = std::move(mentioned).value_or("");
    if (raw.words) {
      // Taken over from the last read, with the name and code worked out then.
      raw.words->pass = pass;
      if (raw.coded) raw.coded->pass = pass;
      continue;
    }
    raw.email = support::isEmailPath(raw.text(Raw::kPath));
    // Documents repeat the same few names and codes; each is worked out once, and kept for the
    // next read.
    bool workedOut = false;
    auto [named, newName] = kept.byName.try_emplace(std::string(raw.name()));
    NameWords& words = named->second;
    if (newName) {
      words.tokens = tokens(named->first);
      words.bare = withoutParenthesised(named->first);
      words.bareLength = text::characterCount(words.bare);
      workedOut = true;
    }
    words.pass = pass;
    raw.words = &words;
    if (const auto icd10 = raw.text(Raw::kICD10)) {
      auto [coded, newCode] = kept.byCode.try_emplace(std::string(*icd10));
      if (newCode) {
        coded->second.code = cleanICD10(coded->first);
        workedOut = true;
      }
      coded->second.pass = pass;
      raw.coded = &coded->second;
    }
    if (workedOut) ++kept.workedOut;
  }
  // The list is made of the rows in the order they came, each row's date and the day.
  const std::string activeStart = cutoff(36, today);
  support::RowDigest inputs;
  for (const auto& raw : raws) {
    inputs.add(raw->digest);
    inputs.add(raw->mentioned);
  }
  inputs.add(activeStart);
  inputs.add(support::dayText(support::localDate(today)));
  if (sameGivesNothing && made == inputs) {
    kept.rows = std::move(raws);
    kept.made = inputs;
    return std::nullopt;
  }

  // Sorted as pointers: a row is large, and the groups point at the rows anyway.
  std::vector<const Raw*> ordered;
  ordered.reserve(raws.size());
  for (const auto& raw : raws) ordered.push_back(raw.get());
  std::stable_sort(ordered.begin(), ordered.end(), [](const Raw* a, const Raw* b) {
    if (a->mentioned != b->mentioned) return a->mentioned > b->mentioned;
    return a->id.value_or(0) > b->id.value_or(0);
  });

  std::vector<Group> groups;
  for (const Raw* rowPointer : ordered) {
    const Raw& raw = *rowPointer;
    const Words& t = raw.tokens();
    const std::optional<std::string>& code = raw.code();
    auto group =
        std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return matches(t, code, g); });
    if (group == groups.end()) {
      Group created{t, {}, {&raw}};
      if (code) created.icd.insert(*code);
      groups.push_back(std::move(created));
      continue;
    }
    group->items.push_back(&raw);
    if (code) group->icd.insert(*code);
    // A name of stop words alone ("Other") that joined by its code never empties the group's words;
    // a group begun by such a name takes the words of the first row that has some.
    if (t.empty()) continue;
    if (group->tokens.empty() ||
        (t.size() < group->tokens.size() &&
         std::all_of(t.begin(), t.end(), [&](const std::string& w) { return contains(group->tokens, w); })))
      group->tokens = t;
  }

  std::vector<Condition> result;
  result.reserve(groups.size());
  for (const Group& group : groups) result.push_back(entryOf(group, activeStart, today));
  std::stable_sort(result.begin(), result.end(), [](const Condition& a, const Condition& b) {
    if (a.isActive != b.isActive) return a.isActive;
    if (a.weight != b.weight) return a.weight > b.weight;
    return a.lastDate.value_or("") > b.lastDate.value_or("");
  });
  kept.rows = std::move(raws);
  kept.made = inputs;
  return result;
}

}  // namespace

std::vector<Condition> conditions(Database& db, Instant today, ConditionsKeep* keep) {
  return *mergedConditions(db, today, keep, false);
}

std::optional<std::vector<Condition>> changedConditions(Database& db, Instant today, ConditionsKeep& keep) {
  return mergedConditions(db, today, &keep, true);
}

}  // namespace orvane::Clinical
