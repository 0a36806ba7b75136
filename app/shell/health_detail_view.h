#pragma once

// The detail of one Apple Health type: the chart with its grouping, tiles and readings, a second
// type compared on the same time axis, or, for the pseudo-types, the workouts, the heart
// notifications or the ECG recordings.

#include <optional>

#include <QAbstractTableModel>
#include <QWidget>

#include "charts/chart_binding.h"
#include "kit/preferences.h"
#include "model/activity_detail.h"

class QScrollArea;
class QStackedWidget;
class QTableView;

namespace orvane::app {

class AppModel;

// The workouts of the period in the columns the width allows.
class WorkoutsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;
  void setRows(QList<HealthDetail::Workout> rows, HealthDetail::WidthClass width);
  HealthDetail::WorkoutKey key(int section) const { return columns_.value(section); }
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QList<HealthDetail::Workout> rows_;
  QList<HealthDetail::WorkoutKey> columns_;
  HealthDetail::WidthClass width_ = HealthDetail::WidthClass::regular;
};

class HealthDetailView : public QWidget {
  Q_OBJECT

 public:
  HealthDetailView(AppModel& model, const QString& type, const Preference& periodSetting, bool showsLabsLink,
                   QWidget* parent = nullptr);

  const QString& type() const { return type_; }
  const std::optional<QString>& compareType() const { return compareType_; }
  void setCompareType(const std::optional<QString>& type);
  const QList<HealthDetail::HealthSeries>& daily() const { return daily_; }
  // The readings of the shown period, newest first.
  const HealthDetail::HealthReadings& readings() const { return readings_; }
  const QList<HealthDetail::HealthSeries>& compareSeries() const { return compareSeries_; }
  // The catalogue and the workouts, recordings or notifications of the last load.
  const HealthDetail::Loaded& lists() const { return loaded_; }
  void setWorkoutSort(HealthDetail::WorkoutSort sort);
  // Opens the viewer of one recording of the ECG list.
  void openECG(int index);

 signals:
  // A load, a series read or a compared read has landed.
  void loaded();
  void seriesLoaded();
  void compareLoaded();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void load();
  void loadSeries();
  void loadCompare();
  void resmooth();
  void openPendingECG();
  void rebuild();
  QString rangeRaw() const;
  TimeRange range() const;
  QString smoothingRaw() const;
  QWidget* metricPane();
  QWidget* metricHeader(QWidget* parent);
  QWidget* controls(QWidget* parent);
  QWidget* tiles(QWidget* parent);
  QWidget* compareCard(QWidget* parent);
  QWidget* readingsCard(QWidget* parent);
  QWidget* workoutsPane();
  QWidget* eventsPane();
  QWidget* ecgPane();
  void refreshWorkouts();
  std::optional<DateDomain> combinedDomain() const;
  // The shared time axis of the charts being built, taken once per rebuild.
  std::optional<DateDomain> domain_;

  AppModel& model_;
  QString type_;
  const Preference& range_;
  bool showsLabsLink_;
  QString slot_;
  HealthDetail::Loaded loaded_;
  HealthTypeMap typeInfo_;
  QList<HealthDetail::HealthSeries> daily_;
  QList<ChartSeries> series_;              // daily_ grouped
  HealthDetail::HealthReadings readings_;  // newest first, as the table shows them
  QString coverage_;                       // the line over the table, made with readings_
  std::optional<QString> compareType_;
  QList<HealthDetail::HealthSeries> compareSeries_;
  QList<ChartSeries> compareSmoothed_;
  HealthDetail::WorkoutSort workoutSort_;
  ChartDateBinding selectedDate_;
  ChartDateBinding linked_;
  QScrollArea* scroll_ = nullptr;
  QTableView* workoutsTable_ = nullptr;
  WorkoutsModel* workoutsModel_ = nullptr;
  std::optional<HealthDetail::WidthClass> workoutWidth_;
};

}  // namespace orvane::app
