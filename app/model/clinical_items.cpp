/*
 * Turns clinical records into what the clinical tabs show: rows, captions, chips, section
 * headings, spoken labels and the mentions behind a selected row. Conditions and medications
 * arrive as lists already loaded and become Items, while procedures are grouped straight from the
 * database; from there a filter and scope pick the rows and their group title decides the section.
 * The mentions of a condition come from the loaded lists, those of a medication or procedure from
 * a background query. Dates stay stored text until they are shown, so ordering and equality tests
 * compare strings. Group titles and tab values are matched by their exact wording in several
 * functions.
 */
#include "model/clinical_items.h"

#include <algorithm>
#include <map>
#include <numeric>

#include <QRegularExpression>

#include "core/clinical/clinical.h"
#include "core/store/database.h"
#include "kit/format.h"
#include "kit/plural.h"
#include "kit/std_text.h"
#include "model/app_model.h"
#include "model/doc_row.h"

namespace orvane::app::ClinicalView {

namespace {

// An absent date goes to Fmt::date as empty text, so callers can pass an optional without testing
// it first.
QString date(const std::optional<QString>& stored) {
  return Fmt::date(stored.value_or(QString()));
}

// Picks the sections groupIndexes puts first, by the wording of the group titles set in
// conditionItems and medicationItems. Rewording "Current at the latest mention" or "Active or
// suspected" to start otherwise would change the order of the sections.
bool startsWithCurrentOrActive(const QString& title) {
  return title.startsWith(QLatin1String("Current")) || title.startsWith(QLatin1String("Active"));
}

}  // namespace

// The first string of each pair is the tab value that the functions below compare literally, the
// second its label. Changing a value means changing those comparisons too.
const std::vector<Tab>& tabs() {
  static const std::vector<Tab> list{{"conditions", "Conditions"},
                                     {"medications", "Medications"},
                                     {"procedures", "Procedures"},
                                     {"vaccinations", "Vaccinations"},
                                     {"timeline", "Medication timeline"}};
  return list;
}

// Gives one item per condition in the same order, so position i in the result is position i in the
// list passed in.
std::vector<Item> conditionItems(const std::vector<Clinical::Condition>& conditions) {
  std::vector<Item> items;
  items.reserve(conditions.size());
  for (const Clinical::Condition& c : conditions) {
    Item item;
    item.id = fromStd(c.id);
    item.name = fromStd(c.name);
    item.icd10 = fromStdOptional(c.icd10);
    item.status = fromStd(c.status);
    // The first mention is preferred to the first date, which stands in only when no first mention
    // is known.
    item.first = c.firstMentioned ? fromStdOptional(c.firstMentioned) : fromStdOptional(c.firstDate);
    item.last = fromStdOptional(c.lastDate);
    item.mentions = c.mentions;
    item.names = fromStd(c.names);
    item.active = c.isActive;
    // Being inactive is tested first, so an inactive condition known from messages alone goes
    // under the earlier ones, yet still gets the e-mail note below.
    if (!c.isActive) {
      item.group = QStringLiteral("Earlier, historical or resolved");
    } else if (c.messagesOnly) {
      item.group = QStringLiteral("Raised in messages only \u00b7 not a diagnosis in a clinical document");
    } else {
      item.group = QStringLiteral("Active or suspected \u00b7 mentioned in the past 3 years");
    }
    if (c.messagesOnly) item.note = emailNote;
    item.onset = fromStdOptional(c.onset);
    item.isCondition = true;
    items.push_back(std::move(item));
  }
  return items;
}

// Maps each id to its position so a selection can be found without a scan. The positions hold only
// while items keeps its order and length; with a repeated id the last one is found.
Entries::Entries(std::vector<Item> value) : items(std::move(value)) {
  indexOfID.reserve(static_cast<qsizetype>(items.size()));
  for (std::size_t i = 0; i < items.size(); ++i) indexOfID.insert(items[i].id, static_cast<int>(i));
}

// Collects the caveats that apply, in a fixed order, and joins them with spaces; nullopt means
// there is nothing to add. The two sentences about being taken concern the medication kind alone,
// so supplements, vaccines and supplies never get them.
std::optional<QString> medicationNote(const Clinical::Medication& m) {
  QStringList sentences;
  const bool medication = m.kind == Clinical::MedicationKind::medication;
  if (m.detailDate)
    sentences << QStringLiteral("Dose as written on ") + date(fromStdOptional(m.detailDate)) +
                     QStringLiteral("; the latest mention gives none.");
  if (m.courseEnds)
    sentences << QStringLiteral("Stated course ends ") + date(fromStdOptional(m.courseEnds)) + u'.';
  if (m.detail.empty() && m.isActive)
    sentences << QStringLiteral("No dose is stated where this medication is mentioned.");
  if (medication && m.takenFrom) {
    // A shorter date that begins the longer one is not an earlier date. With firstDate "2023" and
    // takenFrom "2023-04-10" the text comparison says earlier, but starts_with holds and the
    // sentence is left out; with firstDate "2023-03-01" it is added.
    if (m.firstDate && *m.firstDate < *m.takenFrom && !m.takenFrom->starts_with(*m.firstDate))
      sentences << QStringLiteral("First asked about or offered on ") + date(fromStdOptional(m.firstDate)) +
                       QStringLiteral("; first recorded as taken on ") + date(fromStdOptional(m.takenFrom)) +
                       u'.';
  }
  if (medication && !m.takenFrom)
    sentences << QStringLiteral(
        "The documents only ask about, offer or name it \u2014 none records it as taken.");
  // The test for empty dates must come before max_element, whose result is dereferenced.
  if (medication && m.status == "stopped" && !m.dates.empty()) {
    const std::string latest = *std::max_element(m.dates.begin(), m.dates.end());
    // Without a last date the comparison is with empty text, so a dated mention counts as later.
    // Stopped with lastDate "2024-01-10" and a latest mention of "2024-05-02", the sentence names
    // the latter.
    if (latest > m.lastDate.value_or(""))
      sentences << QStringLiteral("It is named again after the stop (") + date(fromStdOptional(latest)) +
                       QStringLiteral("), but no later document says it was taken again.");
  }
  if (sentences.isEmpty()) return std::nullopt;
  return sentences.join(u' ');
}

// Keeps the order of the list, one item per medication. The group follows from activity first and
// kind second, so a supplement that is current stands among the current medications and not under
// "Food supplements".
std::vector<Item> medicationItems(const std::vector<Clinical::Medication>& medications) {
  std::vector<Item> items;
  items.reserve(medications.size());
  for (const Clinical::Medication& m : medications) {
    Item item;
    item.id = fromStd(m.id);
    item.name = fromStd(m.name);
    item.detail = fromStd(m.detail);
    item.status = fromStd(m.status);
    // The span starts when the medication was first taken, if that is recorded. An earlier date on
    // which it was merely asked about or offered then appears in the note instead.
    item.first = m.takenFrom ? fromStdOptional(m.takenFrom) : fromStdOptional(m.firstDate);
    item.last = fromStdOptional(m.lastDate);
    item.mentions = m.mentions;
    item.names = fromStd(m.names);
    item.active = m.isActive;
    if (m.isActive) {
      item.group = QStringLiteral("Current at the latest mention \u00b7 past 2 years");
    } else if (m.kind == Clinical::MedicationKind::supplement) {
      item.group = QStringLiteral("Food supplements");
    } else if (m.kind == Clinical::MedicationKind::vaccine) {
      item.group = QStringLiteral("Vaccines");
    } else if (m.kind == Clinical::MedicationKind::supply) {
      item.group = QStringLiteral("Supplies and devices");
    } else {
      item.group = QStringLiteral("Earlier, finished or stopped");
    }
    item.note = medicationNote(m);
    items.push_back(std::move(item));
  }
  return items;
}

// Spellings that differ only in ASCII case fall into one group: two rows "MRI" and one "mri" give
// n = 3, under the spelling of one of those rows. MIN and MAX skip NULL dates, and a group with no
// date at all sorts last.
const char* const proceduresStatement =
    "SELECT name, COUNT(*) n, MIN(date) first, MAX(date) last FROM procedures GROUP BY name COLLATE NOCASE "
    "ORDER "
    "BY last DESC";

// The name doubles as the id, which works because the statement returns one row per name. The
// names list holds just that one spelling; queryMentions finds the others by ignoring case. A
// query that fails midway yields an empty list, not the rows read so far.
std::vector<Item> procedureItems(Database& db) {
  std::vector<Item> items;
  try {
    for (const Row& row : db.query(proceduresStatement)) {
      Item item;
      item.name = rowText(row, "name").value_or(QString());
      item.id = item.name;
      item.first = rowText(row, "first");
      item.last = rowText(row, "last");
      item.mentions = row.int64("n").value_or(1);
      item.names = QStringList{item.name};
      item.group = QStringLiteral("Procedures");
      items.push_back(std::move(item));
    }
  } catch (const DatabaseError&) {
    return {};
  }
  return items;
}

// An item has to pass both the text filter and the scope. The filter also looks through every
// recorded wording, so a row can match on a name it doesn't display as its title.
bool passes(const Item& item, const QString& filter, const QString& scope, const QString& tab) {
  if (!filter.isEmpty()) {
    const auto has = [&](const QString& text) { return text.contains(filter, Qt::CaseInsensitive); };
    bool match = has(item.name) || has(item.detail) || has(item.icd10.value_or(QString()));
    for (const QString& name : item.names) match = match || has(name);
    if (!match) return false;
  }
  // Any scope other than "all" means active items only. Procedures are let through whatever the
  // scope, since procedureItems doesn't set active.
  return scope == QLatin1String("all") || tab == QLatin1String("procedures") || item.active;
}

// Copies the passing items in their original order; the result can be handed to groups().
std::vector<Item> visible(const std::vector<Item>& items, const QString& filter, const QString& scope,
                          const QString& tab) {
  std::vector<Item> out;
  for (const Item& item : items) {
    if (passes(item, filter, scope, tab)) out.push_back(item);
  }
  return out;
}

// Sorts positions into sections without copying items. The numbers in visible index into items and
// aren't range-checked. Sections arise in the order their first row appears, and rows keep their
// order within each.
std::vector<IndexSection> groupIndexes(const std::vector<Item>& items, const std::vector<int>& visible) {
  std::vector<IndexSection> sections;
  for (const int index : visible) {
    const QString& group = items[static_cast<std::size_t>(index)].group;
    // Few sections: a look back over them beats a hash.
    auto it = std::find_if(sections.rbegin(), sections.rend(),
                           [&](const IndexSection& s) { return s.title == group; });
    if (it == sections.rend()) {
      sections.push_back({group, {}});
      sections.back().rows.push_back(index);
    } else {
      it->rows.push_back(index);
    }
  }
  // Moves the current or active sections ahead and leaves the rest in order. Rows grouped Earlier,
  // Current, Earlier give Earlier {0, 2} and Current {1}, shown as Current, then Earlier. "Raised
  // in messages only" isn't moved ahead, although its items are active.
  std::stable_partition(sections.begin(), sections.end(),
                        [](const IndexSection& s) { return startsWithCurrentOrActive(s.title); });
  return sections;
}

// The same grouping as groupIndexes but with the items copied in. It passes the positions 0 to
// n-1, so every row given takes part and each returned position leads straight back into visible.
std::vector<Section> groups(const std::vector<Item>& visible) {
  std::vector<int> all(visible.size());
  std::iota(all.begin(), all.end(), 0);
  std::vector<Section> sections;
  for (IndexSection& s : groupIndexes(visible, all)) {
    Section section{std::move(s.title), {}};
    section.rows.reserve(s.rows.size());
    for (const int i : s.rows) section.rows.push_back(visible[static_cast<std::size_t>(i)]);
    sections.push_back(std::move(section));
  }
  return sections;
}

QString sectionHeader(const QString& title, std::size_t count) {
  return title + QStringLiteral(" \u00b7 ") + Fmt::count(static_cast<qint64>(count));
}

QString sectionHeader(const Section& section) {
  return sectionHeader(section.title, section.rows.size());
}

// Blank or absent parts are dropped before joining, so no separator stands beside nothing. The
// part from captionEnd is always there and always last.
QString caption(const Item& item) {
  QStringList parts;
  if (auto detail = nilIfBlank(item.detail)) parts << *detail;
  if (item.icd10) parts << *item.icd10;
  if (item.onset) parts << QStringLiteral("since ") + date(item.onset);
  parts << captionEnd(item);
  return parts.join(QStringLiteral(" \u00b7 "));
}

// The separator is added only when there are counts, so an item mentioned once in one wording ends
// with its date.
QString captionEnd(const Item& item) {
  QString end = QStringLiteral("last ") + date(item.last);
  if (const QString counts = captionCounts(item); !counts.isEmpty())
    end += QStringLiteral(" \u00b7 ") + counts;
  return end;
}

// Counts below two are left out as they tell the reader nothing new. Five mentions in one wording
// give only the mention count; one mention in one wording gives empty text, which captionEnd tests
// for.
QString captionCounts(const Item& item) {
  QStringList parts;
  if (item.mentions >= 2) parts << Fmt::counted(item.mentions, QStringLiteral("mention"));
  if (item.names.size() >= 2) parts << Fmt::counted(item.names.size(), QStringLiteral("wording"));
  return parts.join(QStringLiteral(" \u00b7 "));
}

QString accessibleLabel(const Item& item) {
  return item.name + QStringLiteral(", ") + item.status + QStringLiteral(", last mentioned ") +
         date(item.last);
}

// The comparison is exact and in lower case; "active", "current" and an empty status get no chip,
// every other status does.
bool showsStatusChip(const Item& item) {
  return !item.status.isEmpty() && item.status != QLatin1String("active") &&
         item.status != QLatin1String("current");
}

// An unknown or empty tab falls back to "conditions". That also guarantees a first character for
// the capital below.
QString nothingYetText(const QString& tab) {
  QString name = tab;
  const bool known = std::any_of(tabs().begin(), tabs().end(), [&](const Tab& t) { return t.value == tab; });
  if (!known || name.isEmpty()) name = QStringLiteral("conditions");
  name[0] = name[0].toUpper();
  return name + QStringLiteral(" appear after documents are processed.");
}

// The selection is looked up among all entries, not the visible ones, so a filter that hides the
// selected item doesn't deselect it. Only when its id is gone does the first visible item take
// over, and nothing is selected when firstVisible is null.
std::optional<QString> chooseSelection(const std::optional<QString>& selected, const Entries& entries,
                                       const Item* firstVisible) {
  if (selected && entries.indexOf(*selected) >= 0) return selected;
  if (!firstVisible) return std::nullopt;
  return firstVisible->id;
}

QString searchPrompt(const QString& tab) {
  return QStringLiteral("Search ") + tab;
}

// Only the medications tab speaks of "Current"; scopeHelp makes the same distinction and should be
// kept in step.
QString scopeActiveLabel(const QString& tab) {
  return tab == QLatin1String("medications") ? QStringLiteral("Current") : QStringLiteral("Active");
}

QString scopeHelp(const QString& tab) {
  return QStringLiteral("Show everything, or only items that were ") +
         (tab == QLatin1String("medications") ? QStringLiteral("current")
                                              : QStringLiteral("active or suspected")) +
         QStringLiteral(" at their most recent mention");
}

// Status, code, detail and onset chips appear only when there is something to say; the date chip
// closes the row in every case.
std::vector<ChipText> detailChips(const Item& item) {
  std::vector<ChipText> chips;
  if (!item.status.isEmpty()) {
    QString text = item.status + QStringLiteral(" at the latest mention");
    // For a stopped medication the last date says when it stopped, so it replaces the general
    // wording. A condition with the status "stopped" keeps "at the latest mention".
    if (!item.isCondition && item.status == QLatin1String("stopped"))
      text = QStringLiteral("stopped ") + date(item.last);
    chips.push_back({text, item.active ? ChipText::Tone::green : ChipText::Tone::secondary});
  }
  if (item.icd10) chips.push_back({QStringLiteral("ICD-10 ") + *item.icd10, ChipText::Tone::secondary});
  if (auto detail = nilIfBlank(item.detail)) chips.push_back({*detail, ChipText::Tone::secondary});
  if (item.onset)
    chips.push_back(
        {QStringLiteral("since ") + date(item.onset) + QStringLiteral(" (onset stated in a document)"),
         ChipText::Tone::secondary});
  QString dates;
  // One date is shown when the first is unknown or equals the last; otherwise both are. First
  // "2021-02-03" and last "2024-05-06" give a span for a medication and "first noted … last …" for
  // a condition.
  if (!item.first || (item.last && *item.first == *item.last)) {
    dates = item.isCondition ? QStringLiteral("noted ") + date(item.last) : date(item.last);
  } else if (item.isCondition) {
    dates =
        QStringLiteral("first noted ") + date(item.first) + QStringLiteral(" \u00b7 last ") + date(item.last);
  } else {
    dates = date(item.first) + QStringLiteral(" \u2013 ") + date(item.last);
  }
  chips.push_back({dates, ChipText::Tone::accent});
  return chips;
}

QString mentionCount(int n) {
  return Fmt::counted(n, QStringLiteral("mention")) + QStringLiteral(" in your documents");
}

QString askQuestion(const Item& item) {
  return QStringLiteral("What do my records say about ") + item.name +
         QStringLiteral("? Include dates and sources.");
}

// The match is greedy, from the first opening bracket to the last closing one, with the spaces
// before it. "Aspirin (100 mg) tablets" becomes "Aspirin tablets", but "Iron (oral) drops (new)"
// becomes just "Iron".
QString searchName(const QString& name) {
  static const QRegularExpression parenthesised(QStringLiteral("\\s*\\(.*\\)"));
  QString out = name;
  out.replace(parenthesised, QString());
  return out;
}

// The medications query writes its separators even when dose, frequency and status are empty,
// which gives "Ibuprofen ·   ·". Stripping spaces and middle dots from both ends leaves
// "Ibuprofen"; separators inside the text stay.
std::optional<QString> mentionInfo(const MentionRow& row) {
  QString text = row.info;
  const auto trimmable = [](QChar c) { return c == u' ' || c == QChar(0x00B7); };
  while (!text.isEmpty() && trimmable(text.front())) text.remove(0, 1);
  while (!text.isEmpty() && trimmable(text.back())) text.chop(1);
  return nilIfBlank(text);
}

QString mentionSource(const MentionRow& row) {
  return row.page ? row.title + QStringLiteral(" \u00b7 p.") + QString::number(*row.page) : row.title;
}

std::optional<QString> mentionOnset(const MentionRow& row) {
  if (!row.onset) return std::nullopt;
  return QStringLiteral("onset stated as ") + Fmt::date(*row.onset);
}

// Joins the same pieces the row shows, leaving out info and onset when they are absent so no empty
// phrase is read aloud.
QString mentionAccessibleLabel(const MentionRow& row) {
  QString label = Fmt::date(row.date.value_or(QString()));
  if (const auto info = mentionInfo(row)) label += QStringLiteral(": ") + *info;
  if (const auto onset = mentionOnset(row)) label += QStringLiteral(", ") + *onset;
  return label + QStringLiteral(", ") + mentionSource(row);
}

// Builds the rows from the mentions the condition already carries, in their order and with their
// own ids, without touching the database.
std::vector<MentionRow> conditionMentions(const Clinical::Condition& condition) {
  std::vector<MentionRow> rows;
  rows.reserve(condition.mentionList.size());
  for (const Clinical::Mention& m : condition.mentionList) {
    MentionRow row;
    row.id = m.id;
    row.date = fromStdOptional(m.visitDate);
    row.onset = fromStdOptional(m.onset);
    row.title = fromStd(m.source.title);
    row.docID = fromStdOptional(m.source.docID);
    row.page = m.source.page;
    QStringList parts;
    // Blank parts are skipped here, so the joined text needs no empty separators.
    for (const QString& part : {fromStd(m.name), fromStd(m.status), fromStd(m.original)}) {
      if (!part.trimmed().isEmpty()) parts << part.trimmed();
    }
    row.info = parts.join(QStringLiteral(" \u00b7 "));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Finds the rows recorded under any of the given names, newest first. It returns early without
// names, before the visit dates are loaded for nothing.
std::vector<MentionRow> queryMentions(Database& db, MentionSource source, const QStringList& names) {
  if (names.isEmpty()) return {};
  const Clinical::VisitDates visits = Clinical::VisitDates::load(db);
  // Medication names must match exactly, as the item brings all its wordings; procedure names
  // match regardless of case, as a procedure item brings one spelling for the whole group. The
  // join drops rows whose document no longer exists.
  std::string sql =
      source == MentionSource::medications
          ? "SELECT x.date, d.doc_date, x.doc_id, x.page,\n"
            "       TRIM(x.name || ' \u00b7 ' || COALESCE(x.dose,'') || ' ' || COALESCE(x.frequency,'') "
            "|| ' \u00b7 ' || COALESCE(x.status,'')) AS info,\n"
            "       d.title\n"
            "  FROM medications x JOIN documents d ON d.id = x.doc_id\n"
            " WHERE x.name IN ("
          : "SELECT x.date, d.doc_date, x.doc_id, x.page, x.name AS info, d.title\n"
            "  FROM procedures x JOIN documents d ON d.id = x.doc_id\n"
            " WHERE x.name COLLATE NOCASE IN (";
  SQLParams params;
  // One placeholder per name, with the values bound in the same order: three names give "?,?,?".
  // The names never become part of the SQL text.
  for (qsizetype i = 0; i < names.size(); ++i) {
    sql += i == 0 ? "?" : ",?";
    params.emplace_back(names[i].toStdString());
  }
  // Mentions from missing, ignored or duplicate documents are left out. A document with a NULL
  // status is left out as well, because NOT IN isn't true for NULL.
  sql += ") AND d.status NOT IN ('missing', 'ignored', 'duplicate')";
  std::vector<MentionRow> rows;
  try {
    std::int64_t i = 0;
    for (const Row& row : db.query(sql, params)) {
      MentionRow mention;
      // Numbered in query order before the sort below, so ids are unique within this result but
      // don't give the final position.
      mention.id = i++;
      const auto doc = row.string("doc_id");
      mention.docID = rowText(row, "doc_id");
      mention.page = row.int64("page");
      const auto visit = fromStdOptional(visits.date(doc, mention.page));
      const auto own = rowText(row, "date");
      const auto docDate = rowText(row, "doc_date");
      // The two sources rank their dates differently. For a row dated "2020-01-01" on a visit of
      // "2024-03-05", a medication shows the visit and a procedure its own date; the document's
      // date is the last resort for both.
      if (source == MentionSource::medications) {
        mention.date = visit ? visit : own ? own : docDate;
      } else {
        mention.date = own ? own : visit ? visit : docDate;
      }
      mention.info = rowText(row, "info").value_or(QString());
      mention.title = rowText(row, "title").value_or(QString());
      rows.push_back(std::move(mention));
    }
  } catch (const DatabaseError&) {
    return {};
  }
  // Newest first. Missing dates compare as empty text and so come last, and rows with equal dates
  // keep the order of the query.
  std::stable_sort(rows.begin(), rows.end(), [](const MentionRow& a, const MentionRow& b) {
    return a.date.value_or(QString()) > b.date.value_or(QString());
  });
  return rows;
}

QString doseText(const Clinical::DoseEntry& entry) {
  return entry.dose.empty() ? QStringLiteral("dose not stated") : fromStd(entry.dose);
}

// "current" and "unknown" get no chip. A status not named here still shows, in the accent tone, so
// a new status value needs no change to be visible.
std::optional<ChipText> doseChip(const Clinical::DoseEntry& entry) {
  const QString status = fromStd(entry.status);
  if (status == QLatin1String("current") || status == QLatin1String("unknown")) return std::nullopt;
  if (status == QLatin1String("stopped") || status == QLatin1String("historical"))
    return ChipText{status, ChipText::Tone::secondary};
  if (status == QLatin1String("recommended")) return ChipText{status, ChipText::Tone::orange};
  return ChipText{status, ChipText::Tone::accent};
}

// Repeats are mentioned from two upwards. Three repeats with until equal to date read "stated 3
// times that day"; with a later until they read "repeated 3 times until" that date.
QString doseCaption(const Clinical::DoseEntry& entry) {
  QString repeat;
  if (entry.repeats >= 2) {
    // A missing until is treated as the same day, which keeps the other branch from writing an end
    // date that isn't there.
    if (!entry.until || (entry.date && *entry.until == *entry.date)) {
      repeat =
          QStringLiteral(" \u00b7 stated ") + Fmt::count(entry.repeats) + QStringLiteral(" times that day");
    } else {
      repeat = QStringLiteral(" \u00b7 repeated ") + Fmt::count(entry.repeats) +
               QStringLiteral(" times until ") + date(fromStdOptional(entry.until));
    }
  }
  return fromStd(entry.product) + repeat + QStringLiteral(" \u00b7 ") + fromStd(entry.source.title);
}

QString doseAccessibleLabel(const Clinical::DoseEntry& entry) {
  return date(fromStdOptional(entry.date)) + QStringLiteral(": ") + doseText(entry) + QStringLiteral(", ") +
         fromStd(entry.status) + QStringLiteral(", ") + fromStd(entry.product);
}

// Groups the doses by family and orders the families by their newest date. index holds positions
// in out, not pointers, so it stays valid as out grows; newest runs parallel to out and must gain
// an element whenever out does.
std::vector<Family> families(const std::vector<Clinical::Vaccination>& items) {
  std::vector<Family> out;
  std::map<QString, std::size_t> index;
  std::vector<QString> newest;
  for (const Clinical::Vaccination& v : items) {
    const QString name = fromStd(v.family);
    auto it = index.find(name);
    if (it == index.end()) {
      it = index.emplace(name, out.size()).first;
      out.push_back({name, {}, 0});
      newest.push_back(QString());
    }
    // Taken after the push_back above, which may move the vector's storage and would leave an
    // earlier reference dangling.
    Family& family = out[it->second];
    family.entries.push_back(v);
    if (v.given) ++family.given;
    // Doses not given count here too, so a planned date can move its family up.
    newest[it->second] = std::max(newest[it->second], fromStd(v.date));
  }
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Positions are sorted instead of the families, so newest still lines up with out during the
  // comparisons. Families with the same newest date stay in order of first appearance.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return newest[a] > newest[b]; });
  std::vector<Family> sorted;
  // Each position occurs once in order, so no family is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

// Whatever isn't given counts as planned or due: seven items with five given read as 5 and 2.
QString vaccinationCounts(const std::vector<Clinical::Vaccination>& items) {
  const auto given = std::count_if(items.begin(), items.end(), [](const auto& v) { return v.given; });
  const auto planned = static_cast<std::ptrdiff_t>(items.size()) - given;
  return Fmt::count(given) + QStringLiteral(" recorded as given \u00b7 ") + Fmt::count(planned) +
         QStringLiteral(" planned or due, with no record of the dose");
}

// Verb and pronoun follow the number: "has" and "it" for one file, "have" and "them" for two.
QString lockedHint(int n) {
  return Fmt::counted(n, QStringLiteral("password-protected PDF")) +
         QStringLiteral(" from vaccination or test e-mails ") +
         Fmt::noun(n, QStringLiteral("has"), QStringLiteral("have")) +
         QStringLiteral(" not been read yet \u2014 earlier doses may be in ") +
         Fmt::noun(n, QStringLiteral("it"), QStringLiteral("them")) +
         QStringLiteral(". Enter the password under Documents \u25b8 Needs attention.");
}

// Counts locked documents under Mail/ that either have "uvci" in the file name, in any case, or
// share the first ten characters of their file name with a document typed as a vaccination.
const char* const lockedCertificatesStatement =
    "SELECT COUNT(*) FROM documents WHERE status = 'locked' AND path LIKE 'Mail/%' AND (lower(filename) LIKE "
    "'%uvci%' OR substr(filename, 1, 10) IN (SELECT substr(filename, 1, 10) FROM documents WHERE "
    "document_type = "
    "'vaccination'))";

// Titles are listed once each, in the order first met, so two sources with the same title look
// like one.
QString sourceTitles(const Clinical::Vaccination& item) {
  QStringList titles;
  for (const Clinical::Source& source : item.sources) {
    const QString title = fromStd(source.title);
    if (!titles.contains(title)) titles << title;
  }
  return titles.join(QStringLiteral(" \u00b7 "));
}

QString vaccinationAccessibleLabel(const Clinical::Vaccination& item) {
  return fromStd(item.family) + QStringLiteral(", ") + date(fromStdOptional(item.date)) +
         QStringLiteral(", ") +
         (item.given ? QStringLiteral("given") : QStringLiteral("planned or due, no record of the dose")) +
         QStringLiteral(": ") + fromStd(item.detail);
}

// The count is fetched apart from the items, so if it fails the vaccinations are still returned,
// with zero locked certificates.
Vaccinations loadVaccinations(Database& db) {
  Vaccinations loaded;
  loaded.items = Clinical::vaccinations(db);
  try {
    loaded.lockedCertificates = static_cast<int>(db.scalar(lockedCertificatesStatement));
  } catch (const DatabaseError&) {
    loaded.lockedCertificates = 0;
  }
  return loaded;
}

// The read captures nothing and works only on the database handed to it, so it shares no state
// with the receiver; the result reaches the screen through done.
void loadVaccinations(AppModel& model, QObject* receiver, std::function<void(Vaccinations)> done) {
  model.readInBackground<Vaccinations>(
      QStringLiteral("clinical.vaccinations"), receiver,
      [](Database& db, std::stop_token) { return loadVaccinations(db); }, std::move(done));
}

void loadProcedureItems(AppModel& model, QObject* receiver, std::function<void(std::vector<Item>)> done) {
  model.readInBackground<std::vector<Item>>(
      QStringLiteral("clinical.procedures"), receiver,
      [](Database& db, std::stop_token) { return procedureItems(db); }, std::move(done));
}

namespace {

// One name for mentions from either route, so stopLoadingMentions needn't know which tab started
// the load.
const QString mentionsSlot = QStringLiteral("clinical.mentions");

// Hands back the very pointer already shown when the rows are equal, so the receiver can tell by
// comparing pointers that nothing changed. shown is dereferenced and must not be null.
MentionRows keptIfEqual(std::vector<MentionRow> rows, const MentionRows& shown) {
  if (rows == *shown) return shown;
  return std::make_shared<const std::vector<MentionRow>>(std::move(rows));
}

}  // namespace

// The deciding test for where loadMentions reads from. A tab not named here is looked up among the
// loaded conditions.
bool mentionsFromDatabase(const QString& tab) {
  return tab == QLatin1String("medications") || tab == QLatin1String("procedures");
}

// Fetches the rows behind one item off the calling thread and passes them to done. A hook, if
// given, runs inside the task before the rows are read. shown must point to a list, even an empty
// one.
void loadMentions(AppModel& model, QObject* receiver, const QString& tab, const Item& item, MentionRows shown,
                  std::function<void()> hook, std::function<void(MentionRows)> done) {
  if (!mentionsFromDatabase(tab)) {
    // The lists and the id are captured when the task is started, so the work uses the lists as
    // they were at the call and doesn't reach into the model.
    model.tasks().run<MentionRows>(
        mentionsSlot, receiver,
        [lists = model.clinical(), id = item.id, shown = std::move(shown),
         hook = std::move(hook)](std::stop_token) {
          if (hook) hook();
          for (const Clinical::Condition& condition : lists->conditions) {
            if (QString::fromStdString(condition.id) == id)
              return keptIfEqual(conditionMentions(condition), shown);
          }
          // No condition has this id, for instance because a reload dropped it: the result is an
          // empty list, or shown itself if that is empty already.
          return keptIfEqual({}, shown);
        },
        std::move(done));
    return;
  }
  // Only medications and procedures get past the test above, so the second branch can mean
  // procedures. A further tab in mentionsFromDatabase would need its own case here.
  const auto source =
      tab == QLatin1String("medications") ? MentionSource::medications : MentionSource::procedures;
  model.readInBackground<MentionRows>(
      mentionsSlot, receiver,
      [source, names = item.names, shown = std::move(shown), hook = std::move(hook)](Database& db,
                                                                                     std::stop_token) {
        if (hook) hook();
        return keptIfEqual(queryMentions(db, source, names), shown);
      },
      std::move(done));
}

void stopLoadingMentions(AppModel& model) {
  model.tasks().cancel(mentionsSlot);
}

}  // namespace orvane::app::ClinicalView
