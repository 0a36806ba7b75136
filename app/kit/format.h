#pragma once
// Display formatters: every screen shows stored dates, numbers and units through these so that a
// value reads the same everywhere. None depends on the user's locale: English month names, "." as
// the decimal point, digit groups separated by a narrow no-break space.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace Fmt {

// A stored date ("YYYY-MM-DD", "YYYY-MM", "YYYY" or free text) for display: "5 Mar 2024",
// "Mar 2024", or the text unchanged; an empty text gives "Undated".
QString date(const QString& stored);
// The instant a stored date is placed at on a chart: a bare year on 1 July, a year-month on the
// 15th, local midnight. A month or day that is not on the calendar gives no date.
std::optional<QDateTime> chartDate(const QString& stored);
// A full internet timestamp ("2024-03-05T08:00:00Z" or with an offset); anything else gives no date.
std::optional<QDateTime> timestamp(const QString& text);

QString number(double value);
QString grouped(const QString& numberText);
QString axis(double value);
QString signedChange(double value);  // "signed" is a keyword
QString unit(const QString& unit, const QString& type);
QString language(const QString& code);  // a null code gives "—"
std::optional<QString> healthContext(const QString& metadataJson);

// A reason as a sentence of its own: trimmed, with a full stop unless it ends in one (or in "!",
// "?" or "…"), so that the next sentence does not run on from it.
QString sentence(const QString& text);

// Reads a number written by number() or typed by the user, always with "." as decimal point.
std::optional<double> parseNumber(const QString& text);

}  // namespace Fmt

// One run of a search snippet: the query marked each hit as «…».
struct HighlightRun {
  QString text;
  bool hit = false;
  bool operator==(const HighlightRun&) const = default;
};
QList<HighlightRun> highlighted(const QString& snippet);
// The same with other marker characters (a hit between `open` and `close`).
QList<HighlightRun> highlighted(const QString& snippet, QChar open, QChar close);
// The runs as rich text: every run escaped, hits in bold on a translucent yellow.
QString highlightedHtml(const QString& snippet);
