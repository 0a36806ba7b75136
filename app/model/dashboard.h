#pragma once

// What the dashboard shows, without widgets: its background load (upcoming dated items, counts,
// pinned measurements, Apple Health averages), the flagged results, the pending banner, the stat
// row's figures and the imaging card's texts.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include "model/doc_row.h"
#include "model/labs/measurement_catalogue.h"
#include "model/labs/metric_data.h"

namespace orvane {
class Database;
struct ImagingStudy;
}  // namespace orvane

namespace orvane::app::Dashboard {

// One upcoming dated item of a document.
struct Upcoming {
  QString date;
  QString title;
  std::optional<QString> docID;
  std::optional<int> page;
  bool operator==(const Upcoming&) const = default;
};

struct ActivityRow {
  QString label;
  QString value;
  QString change;  // empty when there is nothing to compare with
  QString type;    // the Apple Health type the Activity screen opens on
  bool operator==(const ActivityRow&) const = default;
};

struct ActivityMeasure {
  QString label;
  QString type;
  int decimals = 0;
};
// The five averages of the activity card, in the order shown.
const std::vector<ActivityMeasure>& activityMeasures();

// A type's daily average over the last 30 days and over the 30 days before them.
struct Averages {
  std::optional<double> recent;
  std::optional<double> previous;
};
// One row per measure with a recent average, in the measures' order.
std::vector<ActivityRow> activityRows(const QHash<QString, Averages>& averages);

// The days the activity windows start on: 30 and 60 calendar days before today.
QDate recentFrom(const QDate& today);
QDate windowFrom(const QDate& today);

// What one trend card draws for one period, worked out on a worker from the measurement's data
// (its series already smoothed), so that the GUI thread only makes the widgets.
struct TrendCard {
  QString name;
  QString unit;
  // The newest numeric reading: its value, flag and date text ("when", with its time of day).
  std::optional<double> latest;
  std::optional<QString> latestFlag;
  QString latestWhen;
  // The newest reading's stored date, whatever it holds (the empty chart's "Latest:" line).
  QString latestDate;
  // "+0.3 since 28 May 2024", or empty without a previous numeric reading.
  QString change;
  QList<ChartSeries> series;
  std::optional<ReferenceBand> band;
};
// The card of `data` for `range`: coloured by source, never by meal time; a band only when the
// readings fall into one meal group. Runs on any thread with a period of its own.
TrendCard trendCard(const MetricData& data, TimeRange range, const CustomPeriod& period);

struct Loaded {
  std::vector<Upcoming> upcoming;
  std::int64_t labs = 0;
  std::int64_t pages = 0;
  // Pinned names with readings, in pin order; shared with the workers that draw their cards anew
  // for another period.
  std::vector<std::shared_ptr<const MetricData>> metrics;
  std::vector<TrendCard> trends;  // their cards, for the period the load was asked with
  std::vector<ActivityRow> activity;
  // The reader failed: the screen says so rather than showing an empty library.
  std::optional<QString> error;
};

// The background load on the reader. A failing piece leaves only that piece empty; a reader that
// cannot be read at all is reported in `error`. Runs on any thread.
Loaded load(Database& db, const QStringList& trendNames, const QDate& today, std::stop_token stop = {});

// The catalogue's entries flagged high, low or abnormal at their latest result within the last
// 1,098 days, latest first (ties keep catalogue order).
std::vector<Analyte> flagged(const std::vector<Analyte>& analytes, const QDate& today);

// The banner above the stat row, or nothing when nothing waits.
struct Banner {
  enum class Kind { read, locked, healthExport };
  Kind kind = Kind::read;
  QString icon;
  QString text;
  bool operator==(const Banner&) const = default;
};
std::optional<Banner> pendingBanner(int processable, int locked, int healthExports,
                                    std::int64_t pendingPages);

// The stat row's texts.
QString documentsDetail(const QVector<DocRow>& activeDocuments, std::int64_t pages);
// The number of calendar years the dated documents span (distinct years).
int recordYears(const QVector<DocRow>& activeDocuments);
// "12 different measurements" below the number of results.
QString measurementsDetail(std::size_t count);
// "3 years" (of records).
QString recordYearsText(int years);
// The distinct modality names, sorted, joined by " · ".
QString modalities(const std::vector<ImagingStudy>& studies);

// The subtitle of the trends section for a stored period text (anything unknown reads as 5 years).
QString trendSubtitle(const QString& raw, const QString& customText);
// The period the trend cards use: the stored one, or 5 years when it is no period.
TimeRange trendRange(const QString& raw);

// "+ 4 more" below a list cut to `shown` entries, empty when nothing was cut.
QString moreLine(std::size_t count, std::size_t shown);

// The text that counts a study's images: "200 slices in 2 series · 3D", "1 image", "30 DICOM images".
QString imageSummary(const ImagingStudy& study);

// The notes of a calendar event made from an upcoming item.
QString calendarNotes(const std::optional<QString>& documentTitle);

}  // namespace orvane::app::Dashboard
