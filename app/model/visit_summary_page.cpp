/*
 * Turns a visit summary into the finished texts of its page at a given level of detail. content()
 * first has printedSources() collect and number the sources, then builds the rows, and ref() looks
 * up each row's source in that one list, so the marks and the source list agree. printedSources()
 * takes the same items with the same caps as content(): change a cap or a selection in one and the
 * other must follow, or a row loses its mark or a source is listed that no row cites.
 */
#include "model/visit_summary_page.h"

#include <algorithm>
#include <map>
#include <set>

#include <QDate>
#include <QLocale>
#include <QRegularExpression>

#include "core/store/json_convention.h"
#include "kit/format.h"
#include "kit/plural.h"
#include "kit/std_text.h"

namespace orvane::app::VisitSummaryPage {

namespace {

QString date(const std::optional<std::string>& text) {
  return Fmt::date(fromStd(text));
}

QString lowerFirst(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toLower();
  return text;
}

// The key that makes two sources one entry: the document, else the title.
std::string keyOf(const Clinical::Source& source) {
  // Sources without a document id merge when their titles are equal. Both the numbering and the
  // lookup in ref() go through this key, so they cannot disagree about what counts as one source.
  return source.docID ? *source.docID : source.title;
}

// Kept apart from the group lines because the level's limit on conditions counts these lines
// alone; group lines are printed in full at each level.
std::vector<ConditionLine> ordinaryLines(const std::vector<ConditionLine>& lines) {
  std::vector<ConditionLine> out;
  for (const auto& line : lines) {
    if (!line.isGroup()) out.push_back(line);
  }
  return out;
}

std::vector<ConditionLine> groupLines(const std::vector<ConditionLine>& lines) {
  std::vector<ConditionLine> out;
  for (const auto& line : lines) {
    if (line.isGroup()) out.push_back(line);
  }
  return out;
}

}  // namespace

const std::vector<Level>& levels() {
  // The columns follow the fields of Level: imaging characters, conditions, visits, spacing,
  // first-noted wording, extras. Detail does not shrink evenly from row to row: row 13 shows 8
  // conditions and 6 visits, row 14 goes back to 13 conditions but drops to 5 visits. Adding or
  // removing a row means changing lastLevel too, since levelAt() clamps to that constant and not
  // to the table's size.
  static const std::vector<Level> table = {
      {900, 40, 6, 10.0, true, true}, {520, 40, 6, 8.0, true, true},  {260, 40, 6, 5.0, true, true},
      {170, 40, 6, 5.0, true, true},  {260, 40, 6, 5.0, false, true}, {170, 40, 6, 5.0, false, true},
      {170, 40, 6, 3.5, false, true}, {170, 30, 6, 3.5, false, true}, {170, 24, 6, 3.5, false, true},
      {170, 20, 6, 3.5, false, true}, {170, 16, 6, 3.5, false, true}, {170, 13, 6, 3.5, false, true},
      {170, 10, 6, 3.5, false, true}, {170, 8, 6, 3.5, false, true},  {170, 13, 5, 3.5, false, true},
      {170, 10, 5, 3.5, false, true}, {170, 10, 4, 3.5, false, true}, {170, 8, 4, 3.5, false, true},
      {170, 6, 4, 3.5, false, true},  {170, 6, 3, 3.5, false, true},  {170, 8, 4, 3.5, false, false},
      {170, 6, 3, 3.0, false, false},
  };
  return table;
}

const Level& levelAt(int level) {
  // Out-of-range levels are pulled to the nearest row, so -1 gives row 0 and 40 gives row 21.
  return levels()[static_cast<std::size_t>(std::clamp(level, 0, lastLevel))];
}

QString disclaimer() {
  // The wording must keep the phrase in disclaimerMarker unbroken, because the PDF export looks
  // for it in the written text.
  return QStringLiteral(
      "Compiled automatically by Orvane from scanned documents (machine OCR, translation and extraction) and "
      "Apple Health. Similar entries are merged and doses may be carried over from the previous mention "
      "where "
      "marked. It lists what the documents say and is not a medical assessment; please verify against the "
      "original records.");
}

std::optional<QString> since(const Clinical::Condition& condition, Instant now) {
  // A stated onset wins over the mentions and is not held against the last date.
  if (condition.onset) return QStringLiteral("since ") + date(condition.onset);
  if (!condition.firstMentioned) return std::nullopt;
  const QString first = fromStd(condition.firstMentioned);
  // The dates are compared as text, which gives the right order for year-first dates. A condition
  // mentioned on one day only has equal dates and gets no wording.
  if (!(first < fromStd(condition.lastDate))) return std::nullopt;
  // The span is 1098 days, and only the year of the result counts. With now at 10 March 2026 the
  // cut-off falls on 8 March 2023, so a first mention in January 2023 still counts as recent.
  const QString cutoffYear = fromStd(ISO::day(now - std::chrono::seconds(94'867'200))).left(4);
  const auto chart = Fmt::chartDate(first);
  // The month is left out for mentions from before the cut-off year, for texts too short to hold
  // one ("2024" has 4 characters, "2024-03" has 7) and for dates that cannot be read.
  if (first.left(4) < cutoffYear || first.size() <= 6 || !chart) {
    return QStringLiteral("first noted ") + first.left(4);
  }
  return QStringLiteral("first noted ") + QLocale().toString(chart->date(), QStringLiteral("MMM yyyy"));
}

QString memberText(const Clinical::Condition& condition, const QString& region) {
  QString text = fromStd(condition.name);
  const QString lowered = region.toLower();
  for (const char* side : {"left", "right"}) {
    // The group's title already names the side, so the member's text drops it: in region "Left
    // knee", "Left-sided knee effusion; small" becomes "knee effusion — small". The other side's
    // word stays, as it is not implied by the title.
    if (lowered.startsWith(QLatin1String(side))) {
      static const QRegularExpression left(QStringLiteral("\\bleft(-sided)?\\s+"),
                                           QRegularExpression::CaseInsensitiveOption);
      static const QRegularExpression right(QStringLiteral("\\bright(-sided)?\\s+"),
                                            QRegularExpression::CaseInsensitiveOption);
      text.remove(QLatin1String(side) == QLatin1String("left") ? left : right);
    }
  }
  // conditionLines() joins the members with semicolons, so a semicolon inside a name would look
  // like the start of another finding. The form with a blank goes first; otherwise its blank would
  // be left over after the dash.
  text.replace(QStringLiteral("; "), QStringLiteral(" — "));
  text.replace(QStringLiteral(";"), QStringLiteral(" — "));
  // Done after the side is removed, because the removal can bring a new word to the front.
  text = lowerFirst(text);
  if (condition.status == "suspected") {
    // Skips the suffix when the name itself already says that the finding is uncertain.
    const QString lower = text.toLower();
    if (!lower.contains(QLatin1String("suspected")) && !lower.contains(QLatin1String("probable"))) {
      text += QStringLiteral(" (suspected)");
    }
  }
  if (condition.icd10) text += QStringLiteral(" [") + fromStd(condition.icd10) + QLatin1Char(']');
  return text;
}

std::vector<ConditionLine> conditionLines(const VisitSummary& summary, bool firstNoted, Instant now) {
  // Grouping needs the full member count of a region before the first line is written, hence this
  // pass of its own. The pointers refer into summary.conditions, which stays unchanged during the
  // call.
  std::map<std::string, std::vector<const Clinical::Condition*>> groups;
  for (const auto& condition : summary.conditions) {
    if (condition.region) groups[*condition.region].push_back(&condition);
  }
  std::vector<ConditionLine> lines;
  std::set<std::string> used;
  for (const auto& condition : summary.conditions) {
    if (used.contains(condition.id)) continue;
    // The group line takes the place of its first member in page order; `used` then makes the loop
    // pass over the others. A region with two findings gives two ordinary lines.
    if (condition.region && groups[*condition.region].size() >= 3) {
      const auto& members = groups[*condition.region];
      const QString region = fromStd(condition.region);
      ConditionLine line;
      // ConditionLine::isGroup() recognises a group by this prefix alone, so the two must change
      // together.
      line.id = QStringLiteral("region-") + region;
      line.title = region + QStringLiteral(" — ") + Fmt::count(static_cast<qint64>(members.size())) +
                   QStringLiteral(" findings");
      QStringList texts;
      std::string latest;
      for (const auto* member : members) {
        texts << memberText(*member, region);
        used.insert(member->id);
        if (member->lastDate && (!line.date || fromStd(member->lastDate) > *line.date))
          line.date = fromStd(member->lastDate);
        // A member without a date counts as the empty text, which sorts before all others. If no
        // member has a date, `latest` stays empty and the loop below takes the first member's
        // source.
        latest = std::max(latest, member->lastDate.value_or(""));
      }
      line.detail = texts.join(QStringLiteral("; "));
      // One line carries one reference mark, so the group cites the member behind the date shown;
      // on a tie the earlier member wins.
      for (const auto* member : members) {
        if (member->lastDate.value_or("") == latest) {
          line.source = member->source;
          break;
        }
      }
      lines.push_back(std::move(line));
      continue;
    }
    used.insert(condition.id);
    ConditionLine line;
    line.id = fromStd(condition.id);
    line.title = fromStd(condition.name);
    line.date = condition.lastDate ? std::optional(fromStd(condition.lastDate)) : std::nullopt;
    line.source = condition.source;
    QStringList parts;
    if (condition.icd10) parts << fromStd(condition.icd10);
    if (condition.status == "suspected") parts << QStringLiteral("suspected");
    if (auto wording = since(condition, now)) {
      // A known onset is shown at each level, while the "first noted" wording is the part a
      // tighter level gives up.
      if (firstNoted || wording->startsWith(QLatin1String("since"))) parts << *wording;
    }
    line.detail = parts.join(QStringLiteral(" · "));
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<const VisitSummary::Dated*> plannedEntries(const VisitSummary& summary) {
  std::vector<const VisitSummary::Dated*> out;
  for (const auto& entry : summary.upcoming) {
    // Ten characters mean a complete day such as "2025-06-12"; "2025-06" is left out. All matching
    // entries are returned, and the callers apply plannedCap, since content() needs the full count
    // for its "more" line. The pointers are valid only as long as the summary is.
    if (entry.date.size() == 10) out.push_back(&entry);
  }
  return out;
}

std::vector<Clinical::Source> printedSources(const VisitSummary& summary, const Level& level, Instant now) {
  std::vector<Clinical::Source> cited;
  // Taking the smaller of `n` and the list's size lets callers pass a cap without checking that
  // the list is that long.
  const auto takeFirst = [&](const auto& list, std::size_t n) {
    for (std::size_t i = 0; i < std::min(n, list.size()); ++i) cited.push_back(list[i].source);
  };
  takeFirst(summary.medications, medicationCap);
  takeFirst(summary.stopped, summary.stopped.size());
  takeFirst(summary.encounters, static_cast<std::size_t>(level.encounters));
  const auto planned = plannedEntries(summary);
  for (std::size_t i = 0; i < std::min<std::size_t>(plannedCap, planned.size()); ++i) {
    cited.push_back(planned[i]->source);
  }
  // Must use the same firstNoted and `now` as conditionsSection(), so that both work on the same
  // lines.
  const auto lines = conditionLines(summary, level.firstNoted, now);
  takeFirst(ordinaryLines(lines), static_cast<std::size_t>(level.conditions));
  for (const auto& line : groupLines(lines)) cited.push_back(line.source);
  takeFirst(summary.results, summary.results.size());
  for (std::size_t i = 0; i < std::min<std::size_t>(imagingCap, summary.imaging.size()); ++i) {
    if (summary.imaging[i].source) cited.push_back(*summary.imaging[i].source);
  }
  std::vector<Clinical::Source> printed;
  std::set<std::string> keys;
  for (auto& source : cited) {
    // A source without a title would print as a bare number. It gets none, and a row citing it
    // shows no mark unless a titled source shares its key.
    if (source.title.empty()) continue;
    // The first citation fixes the number: sources cited in the order A, B, A, C are printed as 1,
    // 2 and 3, and the second A reuses 1.
    if (keys.insert(keyOf(source)).second) printed.push_back(std::move(source));
  }
  return printed;
}

QString ref(const std::optional<Clinical::Source>& source, const std::vector<Clinical::Source>& printed) {
  if (!source || printed.empty()) return {};
  const std::string key = keyOf(*source);
  for (std::size_t i = 0; i < printed.size(); ++i) {
    if (keyOf(printed[i]) == key) return QStringLiteral("[%1]").arg(i + 1);
  }
  return {};
}

QStringList printedDocumentIDs(const VisitSummary& summary, int level, Instant now) {
  QStringList ids;
  for (const auto& source : printedSources(summary, levelAt(level), now)) {
    // Sources known by title alone have no id to give, so this list can be shorter than the
    // printed one and its positions are not the reference numbers.
    if (source.docID && !ids.contains(fromStd(source.docID))) ids << fromStd(source.docID);
  }
  return ids;
}

int balancedSplit(int count, const std::vector<int>& weights) {
  // Also catches weights that do not match the count. Five items split 3 and 2, one item goes
  // left, and zero items give 0.
  if (count < 2 || static_cast<int>(weights.size()) != count) return (count + 1) / 2;
  long total = 0;
  for (int w : weights) total += w;
  int best = 1;
  long bestDifference = -1;
  long running = 0;
  // Stops before `count`, so each column gets at least one item.
  for (int k = 1; k < count; ++k) {
    running += weights[static_cast<std::size_t>(k - 1)];
    // Equals the left weight minus the right weight, without its sign. For weights 3, 1, 1, 1 the
    // total is 6 and k = 1 gives 0, so one long item stands against three short ones.
    const long difference = std::labs(2 * running - total);
    // The strict comparison keeps the smallest k on a tie: weights 1, 2, 1 give 2 for both k = 1
    // and k = 2, and 1 stays.
    if (bestDifference < 0 || difference < bestDifference) {
      bestDifference = difference;
      best = k;
    }
  }
  return best;
}

int lineWeight(const QString& text) {
  // Counted in code points, so a character stored as two UTF-16 units counts once.
  const auto characters = static_cast<int>(text.toUcs4().size());
  // Rounds up: 38 characters are one line, 39 are two. An empty text would give 0, which the
  // maximum lifts to 1.
  return std::max(1, (characters + 37) / 38);
}

QString medicationRest(const Clinical::Medication& medication) {
  QString rest;
  if (medication.detail.empty()) {
    rest = QStringLiteral("dose not stated in the document");
  } else {
    rest = fromStd(medication.detail);
    // The date belongs to the dose, not to the mention of the medication, so it is shown only
    // beside a stated dose.
    if (medication.detailDate)
      rest += QStringLiteral(" (as of ") + date(medication.detailDate) + QLatin1Char(')');
  }
  if (medication.status != "current") rest += QStringLiteral(" — ") + fromStd(medication.status);
  return rest;
}

QString resultRest(const VisitSummary::Result& result) {
  QString rest = fromStd(result.value) + QLatin1Char(' ') + fromStd(result.unit);
  // Only these three flags are drawn; another value in the field is dropped without a trace on the
  // page.
  if (result.flag && (*result.flag == "high" || *result.flag == "low" || *result.flag == "abnormal")) {
    rest += QStringLiteral(" ⚑") + fromStd(result.flag);
  }
  if (result.previous) {
    rest += QStringLiteral("  (") + fromStd(result.previous) + QStringLiteral(", ") +
            date(result.previousDate) + QLatin1Char(')');
  }
  return rest;
}

QString profileLine(const std::vector<std::string>& profile) {
  if (profile.empty()) return QStringLiteral("Prepared from my own medical documents");
  QStringList parts;
  for (const auto& text : profile) {
    const QString line = fromStd(text);
    // The prefix is five characters long with its blank, so mid(5) is the bare date, which is then
    // put in the page's date format.
    parts << (line.startsWith(QLatin1String("Born ")) ? QStringLiteral("Born ") + Fmt::date(line.mid(5))
                                                      : line);
  }
  return parts.join(QStringLiteral("  ·  "));
}

QString stoppedLine(const VisitSummary& summary, const std::vector<Clinical::Source>& printed) {
  if (summary.stopped.empty()) return {};
  QStringList items;
  for (const auto& medication : summary.stopped) {
    QString item = fromStd(medication.name);
    if (!medication.detail.empty()) item += QLatin1Char(' ') + fromStd(medication.detail);
    item +=
        QStringLiteral(", ") + date(medication.lastDate) + QLatin1Char(' ') + ref(medication.source, printed);
    // Without a match ref() is empty and would leave a blank before the semicolon; trimming
    // removes it.
    items << item.trimmed();
  }
  return QStringLiteral("Stopped in the past 12 months: ") + items.join(QStringLiteral("; "));
}

QString suppliesLine(const VisitSummary& summary) {
  // Supplies carry no reference marks, in step with printedSources(), which does not cite them.
  if (summary.supplies.empty()) return {};
  QStringList items;
  for (const auto& supply : summary.supplies) {
    QString item = fromStd(supply.name);
    if (!supply.detail.empty()) item += QStringLiteral(" (") + fromStd(supply.detail) + QLatin1Char(')');
    items << item;
  }
  return QStringLiteral("Supplies and supplements: ") + items.join(QStringLiteral("; "));
}

QString moreLine(int hidden) {
  return hidden < 1 ? QString() : QStringLiteral("+ %1 more in the app").arg(Fmt::count(hidden));
}

namespace {

const QString noneFound = QStringLiteral("None found in the documents.");

// Callers may pass a negative number when the list is shorter than its cap: 5 medications against
// 12 give -7 and add no note, 15 give 3.
void addMore(Section& section, int hidden) {
  if (hidden > 0) section.notes.push_back({moreLine(hidden), 7.5, 0});
}

Row conditionRow(const ConditionLine& line, const std::vector<Clinical::Source>& printed) {
  return {false, Fmt::date(line.date.value_or(QString())), line.title, line.detail, ref(line.source, printed),
          {}};
}

Section conditionsSection(const VisitSummary& summary, const Level& level,
                          const std::vector<Clinical::Source>& printed, Instant now) {
  Section section{
      QStringLiteral("Conditions"),
      QStringLiteral("active or suspected at the latest mention, past 36 months · dated by the visit "
                     "that mentions them"),
      noneFound,
      {},
      {},
      {},
      {},
      {}};
  const auto lines = conditionLines(summary, level.firstNoted, now);
  const auto ordinary = ordinaryLines(lines);
  const auto shown = std::min<std::size_t>(ordinary.size(), static_cast<std::size_t>(level.conditions));
  std::vector<int> weights;
  for (std::size_t i = 0; i < shown; ++i) {
    // Weighs title and detail together, because both run on in the same text of the row.
    weights.push_back(lineWeight(ordinary[i].title + QStringLiteral("  ") + ordinary[i].detail));
  }
  const auto split = static_cast<std::size_t>(balancedSplit(static_cast<int>(shown), weights));
  for (std::size_t i = 0; i < shown; ++i) {
    (i < split ? section.left : section.right).push_back(conditionRow(ordinary[i], printed));
  }
  // Groups come below the columns at full width and do not use up the level's limit.
  for (const auto& line : groupLines(lines)) section.after.push_back(conditionRow(line, printed));
  if (level.extras && ordinary.size() > shown) {
    QStringList titles;
    // Takes up exactly where the columns stopped, so no ordinary condition is lost or named twice.
    for (std::size_t i = shown; i < ordinary.size(); ++i) titles << lowerFirst(ordinary[i].title);
    section.notes.push_back({QStringLiteral("Also noted: ") + titles.join(QStringLiteral("; ")), 8, 1});
  } else if (!level.extras) {
    // Without the "Also noted" line the page still says that lines were left out.
    addMore(section, static_cast<int>(ordinary.size() - shown));
  }
  if (level.extras && !summary.raised.empty()) {
    QStringList items;
    for (std::size_t i = 0; i < std::min<std::size_t>(raisedCap, summary.raised.size()); ++i) {
      items << lowerFirst(fromStd(summary.raised[i].name)) + QStringLiteral(", ") +
                   date(summary.raised[i].lastDate);
    }
    // The remainder is added as one more item of the same sentence: six raised entries give four
    // names and "+ 2 more in the app".
    if (summary.raised.size() > raisedCap)
      items << moreLine(static_cast<int>(summary.raised.size() - raisedCap));
    section.notes.push_back({QStringLiteral("Raised in messages, past 12 months (not diagnoses): ") +
                                 items.join(QStringLiteral("; ")),
                             8, 2});
  }
  return section;
}

}  // namespace

Content content(const VisitSummary& summary, int level, Instant now) {
  Content page;
  page.level = levelAt(level);
  const Level& L = page.level;
  // Has to come before the first row is built, as each mark is a position in this list.
  const auto printed = printedSources(summary, L, now);
  page.profile = profileLine(summary.profile);
  page.prepared = QStringLiteral("Prepared ") + Fmt::date(fromStd(summary.generatedOn));

  page.medications = {QStringLiteral("Medications"),
                      QStringLiteral("current at the latest mention, past 24 months"),
                      noneFound,
                      {},
                      {},
                      {},
                      {},
                      {}};
  for (std::size_t i = 0; i < std::min<std::size_t>(medicationCap, summary.medications.size()); ++i) {
    const auto& m = summary.medications[i];
    page.medications.rows.push_back(
        {false, date(m.lastDate), fromStd(m.name), medicationRest(m), ref(m.source, printed), {}});
  }
  // The size is cast to int before the subtraction; in unsigned arithmetic a list below the cap
  // would wrap to a huge count.
  addMore(page.medications, static_cast<int>(summary.medications.size()) - medicationCap);

  page.visits = {QStringLiteral("Visits"), QStringLiteral("past 12 months"), noneFound, {}, {}, {}, {}, {}};
  const auto visits =
      std::min<std::size_t>(summary.encounters.size(), static_cast<std::size_t>(L.encounters));
  for (std::size_t i = 0; i < visits; ++i) {
    const auto& e = summary.encounters[i];
    page.visits.rows.push_back(
        {true, Fmt::date(fromStd(e.date)), {}, fromStd(e.title), ref(e.source, printed), {}});
  }
  addMore(page.visits, static_cast<int>(summary.encounters.size() - visits));

  page.stopped = stoppedLine(summary, printed);
  page.supplies = suppliesLine(summary);

  page.planned = {QStringLiteral("Planned"),
                  QStringLiteral("from the documents"),
                  QStringLiteral("Nothing scheduled in the documents."),
                  {},
                  {},
                  {},
                  {},
                  {}};
  const auto planned = plannedEntries(summary);
  for (std::size_t i = 0; i < std::min<std::size_t>(plannedCap, planned.size()); ++i) {
    page.planned.rows.push_back({true,
                                 Fmt::date(fromStd(planned[i]->date)),
                                 {},
                                 fromStd(planned[i]->title),
                                 ref(planned[i]->source, printed),
                                 {}});
  }
  addMore(page.planned, static_cast<int>(planned.size()) - plannedCap);

  page.conditions = conditionsSection(summary, L, printed, now);

  page.results = {
      QStringLiteral("Latest key results"),
      QStringLiteral("previous value in parentheses · ⚑ = flagged in the document · units converted to "
                     "one system"),
      noneFound,
      {},
      {},
      {},
      {},
      {}};
  std::vector<int> weights;
  for (const auto& r : summary.results) {
    // An estimate for balancing only: it joins the raw fields, not the text resultRest() draws, so
    // flags and date format are not weighed.
    weights.push_back(lineWeight(QStringList{fromStd(r.name), fromStd(r.value), fromStd(r.unit),
                                             fromStd(r.previous), fromStd(r.previousDate)}
                                     .join(QLatin1Char(' '))));
  }
  const auto split =
      static_cast<std::size_t>(balancedSplit(static_cast<int>(summary.results.size()), weights));
  // Results have no cap at any level, and printedSources() likewise cites all of them.
  for (std::size_t i = 0; i < summary.results.size(); ++i) {
    const auto& r = summary.results[i];
    (i < split ? page.results.left : page.results.right)
        .push_back({false, date(r.date), fromStd(r.name), resultRest(r), ref(r.source, printed), {}});
  }

  page.imaging = {QStringLiteral("Imaging"),
                  QStringLiteral("from the report or visit note"),
                  noneFound,
                  {},
                  {},
                  {},
                  {},
                  {}};
  for (std::size_t i = 0; i < std::min<std::size_t>(imagingCap, summary.imaging.size()); ++i) {
    const auto& entry = summary.imaging[i];
    // The excerpt goes into `below`, and its length limit comes from the level, so a tighter level
    // shortens the imaging block without dropping entries.
    page.imaging.rows.push_back({false,
                                 date(entry.date),
                                 fromStd(entry.title),
                                 {},
                                 ref(entry.source, printed),
                                 fromStd(entry.focusedDetail(L.imagingChars))});
  }
  addMore(page.imaging, static_cast<int>(summary.imaging.size()) - imagingCap);

  int number = 0;
  for (const auto& source : printed) {
    // Counts up before use, so the first source is [1], the same position plus one that ref()
    // gives.
    page.sources << QStringLiteral("[%1] ").arg(++number) + fromStd(source.title);
  }
  return page;
}

}  // namespace orvane::app::VisitSummaryPage
