/*
 * Converts between calendar time and chart instants, builds the text ids that tell points, ranges
 * and clusters apart, and reads printed normal ranges into numeric bounds. The time helpers build
 * on one another through instantOf and dateTimeOf, which shift by the same constant in opposite
 * directions. The ids rest on identityNumber, so equal numbers always yield equal text. Nothing
 * here keeps state between calls apart from regular expressions compiled once.
 */
#include "charts/chart_types.h"

#include <algorithm>

#include <QHash>
#include <QRegularExpression>
#include <charconv>
#include <cmath>

#include "kit/format.h"

namespace orvane::app {

namespace {
// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr qint64 kReferenceUnixSeconds = 978307200;
}  // namespace

Instant instantOf(const QDateTime& dateTime) {
  return static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0 - kReferenceUnixSeconds;
}

Instant instantOfUnixSeconds(qint64 seconds) {
  return static_cast<double>(seconds) - kReferenceUnixSeconds;
}

// Rounds to the nearest millisecond rather than cutting off, because an instant held as a double
// can lie a hair below the millisecond it came from.
QDateTime dateTimeOf(Instant instant) {
  return QDateTime::fromMSecsSinceEpoch(
      static_cast<qint64>(std::llround((instant + kReferenceUnixSeconds) * 1000.0)));
}

Instant currentInstant() {
  return instantOf(QDateTime::currentDateTime());
}

Instant instantOfDay(const QDate& day) {
  return instantOf(day.startOfDay());
}

QDate localDay(Instant instant) {
  return dateTimeOf(instant).date();
}

QString isoDay(Instant instant) {
  return localDay(instant).toString(QStringLiteral("yyyy-MM-dd"));
}

QString identityNumber(double value) {
  char buffer[64];
  // The last two bytes are held back from the conversion so that ".0" always fits: 5 becomes
  // "5.0", while 5.25 and texts with an exponent stay as they are.
  char* end = std::to_chars(buffer, buffer + sizeof buffer - 2, value).ptr;
  // Whole numbers get ".0" in the buffer: a chart makes one id per point, tens of thousands.
  if (std::isfinite(value) && std::find_if(buffer, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
    *end++ = '.';
    *end++ = '0';
  }
  return QString::fromLatin1(buffer, static_cast<qsizetype>(end - buffer));
}

// An absent page is written as -1 and an absent text as nothing, so the six places keep their
// positions: date 0 and value 5.5 alone give "0.0|5.5||-1||". An absent source and an empty one
// therefore give the same id.
QString ChartPoint::defaultId(Instant date, double value, const std::optional<QString>& docID,
                              std::optional<int> page, const std::optional<QString>& source,
                              const std::optional<QString>& time) {
  return QStringList{identityNumber(date),       identityNumber(value),
                     docID.value_or(QString()),  QString::number(page.value_or(-1)),
                     source.value_or(QString()), time.value_or(QString())}
      .join('|');
}

// Call this after the other fields are filled in: the id is a snapshot, and a second call keeps it
// even if the date or value has changed since.
ChartPoint& ChartPoint::identify() {
  if (id.isEmpty()) id = defaultId(date, value, docID, page, source, time);
  return *this;
}

bool ChartPoint::isFlagged() const {
  return flag && (*flag == QLatin1String("high") || *flag == QLatin1String("low") ||
                  *flag == QLatin1String("abnormal"));
}

// Built on the start of the day, not on the mean instant in date.
QString ChartRange::id() const {
  return identityNumber(day) + '|' + identityNumber(low) + '|' + identityNumber(high);
}

// Covers the same fields as the defaulted equality, so equal annotations hash alike. A field added
// to the struct takes part in equality at once, and should be added here too to keep the hash
// selective.
size_t qHash(const ChartAnnotation& a, size_t seed) {
  // Each optional hashes a presence marker ahead of its value, so absent and empty differ.
  QtPrivate::QHashCombine combine;
  seed = combine(seed, a.id);
  seed = combine(seed, a.date);
  seed = combine(seed, a.label);
  seed = combine(seed, a.icon);
  seed = combine(seed, a.docID.has_value());
  if (a.docID) seed = combine(seed, *a.docID);
  seed = combine(seed, a.page.has_value());
  if (a.page) seed = combine(seed, *a.page);
  seed = combine(seed, a.studyID.has_value());
  if (a.studyID) seed = combine(seed, *a.studyID);
  return seed;
}

// Follows the order of the items, so the same annotations in another order would give another id.
QString AnnotationCluster::id() const {
  QStringList ids;
  for (const ChartAnnotation& item : items) ids << item.id;
  return ids.join('+');
}

QString AnnotationCluster::line(const ChartAnnotation& annotation) {
  return annotation.label + QStringLiteral(" · ") + Fmt::date(isoDay(annotation.date));
}

namespace {

std::optional<double> readDecimal(QString text) {
  text = text.trimmed();
  bool ok = false;
  double value = text.toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

QString trimSpacesAndTabs(const QString& text) {
  qsizetype begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.mid(begin, end - begin);
}

}  // namespace

// Normalises the text first, then tries a two-sided range and after it a one-sided comparison.
// Both patterns are anchored at each end, so a range with a unit or other words around it yields
// nothing rather than a guess.
std::optional<ReferenceBand::Bounds> ReferenceBand::parse(const std::optional<QString>& printed) {
  if (!printed) return std::nullopt;
  QString text = trimSpacesAndTabs(*printed);
  if (text.isEmpty()) return std::nullopt;
  // A comma followed by exactly three digits may be a thousands separator ("150,000"): reading it as
  // a decimal point would shrink the band a thousandfold, so such a bound gives no band at all.
  static const QRegularExpression grouped(QStringLiteral("(?<![0-9])[1-9][0-9]{0,2},[0-9]{3}(?![0-9])"));
  // This has to come before commas turn into points. "150,000" stops here, whereas "3,5" and
  // "0,125" pass and are read as 3.5 and 0.125.
  if (grouped.match(text).hasMatch()) return std::nullopt;
  text.replace(',', '.');
  // En and em dashes become hyphens, so the range pattern and the split below need to know only
  // one dash.
  text.replace(QChar(0x2013), '-');
  text.replace(QChar(0x2014), '-');

  static const QRegularExpression range(
      QStringLiteral("^[0-9]+(\\.[0-9]+)?\\s*(-|to)\\s*[0-9]+(\\.[0-9]+)?$"));
  if (range.match(text).hasMatch()) {
    QString dashed = text;
    // With "to" turned into a hyphen, both separators split alike: "3,5 to 5,1" has become "3.5 -
    // 5.1" and gives low 3.5 and high 5.1, both inclusive.
    dashed.replace(QStringLiteral("to"), QStringLiteral("-"));
    QStringList pieces = dashed.split('-', Qt::SkipEmptyParts);
    if (pieces.size() == 2) {
      auto low = readDecimal(trimSpacesAndTabs(pieces[0]));
      auto high = readDecimal(trimSpacesAndTabs(pieces[1]));
      // Equal or reversed bounds are refused; such text has no leading comparison sign either, so
      // it ends with no band.
      if (low && high && *low < *high) return Bounds{*low, *high, true, true};
    }
  }

  static const QRegularExpression comparison(QString::fromUtf8("^(<=|>=|<|>|≤|≥)\\s*[0-9]+(\\.[0-9]+)?$"));
  if (comparison.match(text).hasMatch()) {
    qsizetype digit = 0;
    while (digit < text.size() && !(text[digit] >= '0' && text[digit] <= '9')) ++digit;
    auto number = readDecimal(text.mid(digit));
    if (!number) return std::nullopt;
    // Settled from the sign before the direction is chosen, since a leading '<' also matches "<=".
    // "< 5.7" gives an exclusive high of 5.7 and "≥ 60" an inclusive low of 60; the open side
    // keeps its flag at true.
    const bool inclusive = text.startsWith(QStringLiteral("<=")) || text.startsWith(QStringLiteral(">=")) ||
                           text.startsWith(QChar(0x2264)) || text.startsWith(QChar(0x2265));
    if (text.startsWith('<') || text.startsWith(QChar(0x2264)))
      return Bounds{std::nullopt, *number, true, inclusive};
    return Bounds{*number, std::nullopt, inclusive, true};
  }
  return std::nullopt;
}

ReferenceBand ReferenceBand::fromBounds(const Bounds& bounds, const QString& caption, bool converted) {
  return ReferenceBand{bounds.low,           bounds.high, bounds.lowInclusive,
                       bounds.highInclusive, caption,     converted};
}

// Only a one-sided band shows whether its bound is inclusive; a two-sided one prints just the
// numbers with an en dash.
QString ReferenceBand::text() const {
  if (low && high) return Fmt::number(*low) + QChar(0x2013) + Fmt::number(*high);
  if (low) return (lowInclusive ? QString::fromUtf8("≥ ") : QStringLiteral("> ")) + Fmt::number(*low);
  if (high) return (highInclusive ? QString::fromUtf8("≤ ") : QStringLiteral("< ")) + Fmt::number(*high);
  return {};
}

}  // namespace orvane::app
