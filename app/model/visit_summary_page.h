#pragma once

// What the one-page doctor visit summary shows and cites, for one summary and one layout level:
// the table of levels the fit steps through, the items each block takes, the condition lines
// (one per condition, or one per body region with three or more findings), the "since" and
// "first noted" wordings, the numbered sources with each line's reference mark, and every text of
// the page. Pure: it draws nothing (visit_summary_layout.h lays it out and paints it).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "core/clinical/visit_summary.h"

namespace orvane::app {

namespace VisitSummaryPage {

using Instant = std::chrono::system_clock::time_point;

// One row of the level table.
struct Level {
  int imagingChars = 170;
  int conditions = 6;
  int encounters = 3;
  double spacing = 3.0;
  bool firstNoted = false;
  bool extras = false;
};

// The level and the scale the page is drawn at.
struct Fit {
  int level = 0;
  double scale = 1.0;
  bool operator==(const Fit&) const = default;
};

// The 22 rows, tried in index order; a level past the last row draws as the last row.
const std::vector<Level>& levels();
const Level& levelAt(int level);
inline constexpr int lastLevel = 21;

// Part of the disclaimer at the foot of the page; the PDF export requires it in the written text.
inline constexpr const char* disclaimerMarker = "not a medical assessment";
QString disclaimer();

inline constexpr int medicationCap = 12;
inline constexpr int plannedCap = 3;
inline constexpr int imagingCap = 3;
inline constexpr int raisedCap = 4;

struct ConditionLine {
  QString id;
  QString title;
  QString detail;
  std::optional<QString> date;
  Clinical::Source source;
  // A line for a group of findings at one body region.
  bool isGroup() const { return id.startsWith(QLatin1String("region-")); }
};

// The condition lines of the summary's conditions, in page order.
std::vector<ConditionLine> conditionLines(const VisitSummary& summary, bool firstNoted, Instant now);
// When the condition began ("since 5 Mar 2024") or was first noted ("first noted 2019",
// "first noted Mar 2024"); nothing when the first mention is not before the last one.
std::optional<QString> since(const Clinical::Condition& condition, Instant now);
// The text of one member of a region group ("knee effusion — small (suspected) [M25.46]").
QString memberText(const Clinical::Condition& condition, const QString& region);

// The entries planned on a complete day, the page's first three of them.
std::vector<const VisitSummary::Dated*> plannedEntries(const VisitSummary& summary);

// The sources the page cites at a level, in the order of their numbers (number = position + 1).
std::vector<Clinical::Source> printedSources(const VisitSummary& summary, const Level& level, Instant now);
// "[n]" of a line's source among the printed ones; empty without a match.
QString ref(const std::optional<Clinical::Source>& source, const std::vector<Clinical::Source>& printed);
// The document ids of the printed sources at a level, each once, in order of first appearance.
QStringList printedDocumentIDs(const VisitSummary& summary, int level, Instant now);

// Where two balanced columns split: the first k items go left. Without weights (or with fewer
// than two items), half rounded up; with weights, the k whose halves weigh most alike (the
// smallest k on a tie).
int balancedSplit(int count, const std::vector<int>& weights = {});
// An item's estimated number of text lines at 38 characters a line, at least 1.
int lineWeight(const QString& text);

// The texts of the rows.
QString medicationRest(const Clinical::Medication& medication);
QString resultRest(const VisitSummary::Result& result);
QString profileLine(const std::vector<std::string>& profile);
QString stoppedLine(const VisitSummary& summary, const std::vector<Clinical::Source>& printed);
QString suppliesLine(const VisitSummary& summary);
// "+ n more in the app"; empty when n is below 1.
QString moreLine(int hidden);

// One row of a section: a date column (dated rows), a text run of a bold part and the rest, a date
// at the right (other rows) and the reference mark; `below` is an imaging entry's excerpt.
struct Row {
  bool dated = false;
  QString date;
  QString bold;
  QString rest;
  QString ref;
  QString below;
  bool operator==(const Row&) const = default;
};

// A secondary line inside a section, with its own size and the extra space above it.
struct Note {
  QString text;
  double size = 8;
  double above = 0;
  bool operator==(const Note&) const = default;
};

struct Section {
  QString title;
  QString note;
  QString empty;          // shown when the section has no rows at all
  std::vector<Row> rows;  // full width, one below the other
  std::vector<Row> left;  // two balanced columns
  std::vector<Row> right;
  std::vector<Row> after;  // full width rows after the columns
  std::vector<Note> notes;
  bool hasRows() const { return !rows.empty() || !left.empty() || !right.empty() || !after.empty(); }
};

// Every text of the page at one level.
struct Content {
  Level level;
  QString profile;
  QString prepared;
  Section medications;
  Section visits;
  QString stopped;
  QString supplies;
  Section planned;
  Section conditions;
  Section results;
  Section imaging;
  QStringList sources;  // "[1] Title", in number order
};

Content content(const VisitSummary& summary, int level, Instant now = std::chrono::system_clock::now());

}  // namespace VisitSummaryPage

}  // namespace orvane::app
