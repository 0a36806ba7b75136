#pragma once
// Values every chart works on: points, series, runs, day spreads, events and reference bands.
// Plain copyable values; nothing here draws.
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "kit/chart_palette.h"

namespace orvane::app {

// Seconds since 2001-01-01 00:00:00 UTC, the unit every chart position is kept in.
using Instant = double;

constexpr double kSecondsPerDay = 86400.0;

Instant instantOf(const QDateTime& dateTime);
// The same for a moment given in whole seconds since 1970-01-01 UTC, without making a QDateTime.
Instant instantOfUnixSeconds(qint64 seconds);
QDateTime dateTimeOf(Instant instant);  // in the local time zone
Instant currentInstant();
// Local midnight of the given day.
Instant instantOfDay(const QDate& day);
QDate localDay(Instant instant);
// "YYYY-MM-DD" of the local day of an instant.
QString isoDay(Instant instant);

enum class CalendarUnit { day, weekOfYear, month, quarter };

// The shortest decimal text that reads back as the same double, whole numbers with ".0".
QString identityNumber(double value);

struct ChartPoint {
  QString id;
  Instant date = 0;
  double value = 0;
  std::optional<double> low;
  std::optional<double> high;
  int count = 1;
  QString unit;
  std::optional<QString> flag;
  std::optional<QString> source;
  std::optional<QString> docID;
  std::optional<int> page;
  std::optional<QString> refRange;
  std::optional<QString> original;
  std::optional<CalendarUnit> bucket;
  std::optional<QString> time;
  std::optional<QString> context;

  // The identity a point made without an explicit id gets: date|value|docID|page|source|time.
  static QString defaultId(Instant date, double value, const std::optional<QString>& docID,
                           std::optional<int> page, const std::optional<QString>& source,
                           const std::optional<QString>& time);
  // Fills `id` by the rule above when it is empty; returns the point for chaining.
  ChartPoint& identify();
  // Flagged by its document: exactly "high", "low" or "abnormal".
  bool isFlagged() const;
};

struct ChartRange {
  Instant date = 0;  // mean instant of that day's readings
  double low = 0;
  double high = 0;
  Instant day = 0;  // start of that day, local time
  QString id() const;
};

struct ChartSeries {
  struct Run {
    QString id;
    QList<ChartPoint> points;
  };
  struct Runs {
    QList<Run> solid;
    QList<Run> gaps;
  };

  QString name;
  ChartColor color;
  QList<ChartPoint> points;
  QString countNoun = QStringLiteral("readings");
  QList<ChartRange> ranges;
};

struct ChartAnnotation {
  QString id;
  Instant date = 0;
  QString label;
  QString icon;
  std::optional<QString> docID;
  std::optional<int> page;
  std::optional<QString> studyID;

  bool operator==(const ChartAnnotation&) const = default;
};
size_t qHash(const ChartAnnotation& annotation, size_t seed = 0);

struct AnnotationCluster {
  QList<ChartAnnotation> items;  // never empty, in date order
  QString id() const;
  // One line of a cluster's list: the label, " · " and the date.
  static QString line(const ChartAnnotation& annotation);
};

struct ReferenceBand {
  struct Bounds {
    std::optional<double> low;
    std::optional<double> high;
    bool lowInclusive = true;
    bool highInclusive = true;
    bool operator==(const Bounds&) const = default;
  };

  std::optional<double> low;
  std::optional<double> high;
  bool lowInclusive = true;
  bool highInclusive = true;
  QString caption;
  bool converted = false;

  // Reads a printed normal range ("3.5 - 5.1", "< 5.7", "≥ 60"); nothing for any other text.
  static std::optional<Bounds> parse(const std::optional<QString>& printed);
  static ReferenceBand fromBounds(const Bounds& bounds, const QString& caption = {}, bool converted = false);
  QString text() const;
};

}  // namespace orvane::app
