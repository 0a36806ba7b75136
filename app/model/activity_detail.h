#pragma once

// The detail of one Apple Health type without widgets: the series and readings of a period, the
// grouping of the chart, the tiles and the sentence under it, the workouts, heart notifications
// and ECG recordings with the rules their panes show them by.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointF>
#include <QString>
#include <QStringList>

#include "charts/chart_types.h"
#include "charts/series_transforms.h"
#include "charts/time_range.h"
#include "charts/trend_chart_model.h"
#include "model/activity_data.h"
#include "model/readings.h"

namespace orvane {
class Database;
class LibraryPaths;
}  // namespace orvane

namespace orvane::app {

class AppModel;

namespace HealthDetail {

// "HH:mm" of a stored timestamp ("2026-05-19T07:36:00+02:00"); none for a bare day.
std::optional<QString> timeText(const QString& stored);
// The chart instant of a stored timestamp or day; none when neither reads.
std::optional<Instant> instantOf(const QString& stored);

// ---- Facts of the shown type ----
// The catalogue row of a type ("BloodPressure" reads the systolic row).
std::optional<HealthType> info(const QString& type, const HealthTypeMap& types);
bool isCumulative(const QString& type, const HealthTypeMap& types);
bool isSampleType(const QString& type, const HealthTypeMap& types);

// The text bounds of a period, compared with stored days and timestamps.
struct Bounds {
  QString startISO;
  QString endBound;
  bool operator==(const Bounds&) const = default;
};
Bounds bounds(TimeRange range, const CustomPeriod& period);
// Whether a stored day or timestamp lies in the period (a missing one only in "All").
bool inPeriod(const QString& stored, TimeRange range, const CustomPeriod& period);

// ---- Series and readings ----
// The texts a read shares among its points and readings (units, sources, contexts, days, times),
// each kept once; position 0 is the empty text, which stands for "none" where a text is optional.
using HealthTexts = QList<QString>;

// One series of a detail as read. A long period holds hundreds of thousands of points, so each
// keeps its numbers and the positions of its texts, and a `ChartPoint` is made only for the points
// a chart is given (`smooth`).
struct HealthSeries {
  struct Point {
    Instant date = 0;
    double value = 0;
    quint32 source = 0;
    quint32 time = 0;     // 0: no time of day
    quint32 context = 0;  // 0: no context
  };
  QString name;
  ChartColor color;
  QString countNoun = QStringLiteral("readings");
  QString unit;                        // shown unit, one per series
  std::optional<CalendarUnit> bucket;  // day rows: a day each
  bool dayRanges = false;              // samples: the low-high mark of days with several readings
  QList<Point> points;
  HealthTexts texts;

  ChartPoint point(qsizetype index) const;
  // Every point, with the day ranges of a sample series.
  ChartSeries chart() const;
};

// The rows of the readings table, compact for the same reason; a `Reading` is made when a row is
// shown.
struct HealthReadings {
  struct Row {
    Instant date = 0;
    double value = 0;
    double secondary = 0;
    double low = 0;
    double high = 0;
    qint32 id = 0;
    qint32 count = 0;
    quint32 iso = 0;
    quint32 time = 0;
    quint32 unit = 0;
    quint32 series = 0;
    quint32 source = 0;
    quint32 context = 0;
    bool daily = false;  // a day row: its value is shown rounded to the tiles' precision
    bool hasSecondary = false;
    bool hasLow = false;
    bool hasHigh = false;
    bool hasCount = false;
  };
  QList<Row> rows;
  HealthTexts texts;

  qsizetype size() const { return rows.size(); }
  bool isEmpty() const { return rows.isEmpty(); }
  Instant date(qsizetype index) const { return rows.at(index).date; }
  Reading at(qsizetype index) const;
  QList<Reading> all() const;
  // The rows as a readings table takes them: shared, not copied, each made whole when shown.
  ReadingList list() const;
  // Readings::nearest and Readings::coverage over these rows.
  std::optional<int> nearest(Instant date) const;
  QString coverage(bool daily) const;
  void reverse();
};

struct SeriesRead {
  QList<HealthSeries> series;
  HealthReadings readings;
};
// The series of the given types (two for blood pressure) and the rows of the readings table.
// Never throws: a failing query reads as no rows.
SeriesRead read(Database& db, const QStringList& types, const QString& title, bool sample, bool cumulative,
                const Bounds& bounds);
// The types a detail reads for its type.
QStringList seriesTypes(const QString& type);
// The grouping of the chart, per series.
QList<ChartSeries> smooth(const QList<ChartSeries>& series, Smoothing smoothing, bool cumulative,
                          TimeRange range, const CustomPeriod& period);
// The same over series as read: only the points the chart is given are made whole.
QList<ChartSeries> smooth(const QList<HealthSeries>& series, Smoothing smoothing, bool cumulative,
                          TimeRange range, const CustomPeriod& period);
// The time axis both charts of a comparison share: the grouped points of the shown type and the
// compared series as read.
std::optional<DateDomain> combinedDomain(const QList<ChartSeries>& shown, const QList<HealthSeries>& compared,
                                         TimeRange range, const CustomPeriod& period, Instant now);
// The sentence under the chart.
QString bucketNote(const QList<ChartPoint>& points, const QString& smoothingRaw, bool cumulative,
                   bool sample);
// The unit shown on the tiles.
QString displayUnit(const QString& type, const QList<HealthSeries>& daily, const HealthTypeMap& types);

struct Tile {
  QString title;
  QString value;
  QString caption;
  bool operator==(const Tile&) const = default;
};
QList<Tile> summary(const QList<ChartSeries>& daily, const QString& unit, bool sample, bool cumulative,
                    const QString& periodPhrase);
QList<Tile> summary(const QList<HealthSeries>& daily, const QString& unit, bool sample, bool cumulative,
                    const QString& periodPhrase);

// The options of the grouping picker: label and stored value.
QList<QPair<QString, Smoothing>> groupingOptions(bool sample, bool cumulative);
// The candidates of the compare menu by section title, without the shown type.
QList<QPair<QString, QStringList>> compareCandidates(const QString& type, const HealthTypeMap& types);
// The name Labs & Vitals lists the type under, when it has one there.
std::optional<QString> labsName(const QString& type, const HealthTypeMap& types, const QStringList& analytes);

// ---- Workouts ----
struct Workout {
  int id = 0;
  QString start;
  QString activity;
  double minutes = 0;
  double km = 0;
  double kcal = 0;
  double avgHR = 0;
  double maxHR = 0;
  QString source;
};
enum class WorkoutKey { start, activity, minutes, km, kcal, avgHR, source };
struct WorkoutSort {
  WorkoutKey key = WorkoutKey::start;
  bool ascending = false;
  bool operator==(const WorkoutSort&) const = default;
};
enum class WidthClass { narrow, compact, regular, wide };
WidthClass widthClass(int width);
QList<WorkoutKey> workoutColumns(WidthClass width);
QString workoutHeader(WorkoutKey key, WidthClass width);
QString workoutCell(const Workout& workout, WorkoutKey key, WidthClass width);
QString heartRateAccessibleText(const Workout& workout);
// The workouts of the period, sorted (stable).
QList<Workout> visibleWorkouts(const QList<Workout>& workouts, TimeRange range, const CustomPeriod& period,
                               const WorkoutSort& sort);
// "Average heart rate" and "Highest heart rate", each only when it has points.
QList<ChartSeries> workoutHeartSeries(const QList<Workout>& workouts);
// "3 of 12, last year" beside a pane's title.
QString countLine(int shown, int total, const QString& periodPhrase);

// ---- Heart notifications ----
struct HeartEvent {
  QString startAt;
  QString name;
  std::optional<double> value;
  QString source;
};
// "121 bpm", truncated; none without a finite value.
std::optional<QString> eventRate(const HeartEvent& event);

// ---- ECG recordings ----
struct EcgRecording {
  QString file;
  QString recordedAt;
  QString classification;  // empty: none stored
  QString device;
  QString path;
};
QString recordedLabel(const QString& recordedAt);
struct EcgWaveform {
  QList<double> samples;  // microvolts, in file order
  double rate = 512;
  std::optional<QString> error;
};
// A positive finite rate, else 512.
double effectiveRate(double rate);
// Reads a recording's file in the library's ECG folder (no library: the file is missing). The
// file's unit must be microvolts; a path leading anywhere else is refused.
EcgWaveform loadWaveform(const LibraryPaths* paths, const QString& relativePath);
// Reads a recording's waveform off the GUI thread for `receiver`; `done` gets it on the GUI thread.
void loadWaveform(AppModel& model, QObject* receiver, const QString& path,
                  std::function<void(EcgWaveform)> done);
struct EcgWindow {
  int start = 0;
  QString label;
};
QList<EcgWindow> windows(qsizetype sampleCount, double rate);
// Every second sample of the ten seconds from `window`, as (seconds, millivolts).
QList<QPointF> visiblePoints(const QList<double>& samples, double rate, int window);
// The fixed vertical range over the whole recording, in millivolts.
QPair<double, double> yBounds(const QList<double>& samples);

// ---- One load of the detail's lists ----
struct Loaded {
  QList<HealthType> types;
  QList<Workout> workouts;
  QList<EcgRecording> ecgs;
  QList<HeartEvent> events;
};
Loaded load(Database& db, const QString& type);

// The recording a requested date opens: the newest whose timestamp starts with it.
std::optional<int> pendingRecording(const QList<EcgRecording>& ecgs, const QString& date);

// ---- The pane's loads off the GUI thread ----
// Each runs for `receiver` in a slot named from `slot` (a newer load of the same kind replaces an
// older one) and hands its result to `done` on the GUI thread; nothing runs while no library is
// open. Whether a result still fits the pane when it lands (its bounds) is the pane's to check.
void load(AppModel& model, QObject* receiver, const QString& slot, const QString& type,
          std::function<void(Loaded)> done);
// What a series is read and grouped for.
struct SeriesAsk {
  QStringList types;
  QString title;
  bool sample = false;
  bool cumulative = false;
  Bounds bounds;
  Smoothing smoothing = Smoothing::automatic;
  TimeRange period;
};
// The shown type's series, grouped, with the readings newest first and their coverage line (made
// on the worker: over a long period either would stall every rebuild of the pane).
struct SeriesLoaded {
  SeriesRead read;
  QList<ChartSeries> grouped;
  QString coverage;
};
void loadSeries(AppModel& model, QObject* receiver, const QString& slot, SeriesAsk ask,
                std::function<void(SeriesLoaded)> done);
// A compared type's series, in the secondary colour, and them grouped.
struct CompareLoaded {
  QList<HealthSeries> series;
  QList<ChartSeries> grouped;
};
void loadCompare(AppModel& model, QObject* receiver, const QString& slot, SeriesAsk ask,
                 std::function<void(CompareLoaded)> done);

}  // namespace HealthDetail

}  // namespace orvane::app
