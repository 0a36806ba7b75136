#pragma once
// The one time-series chart of the application: lines or bars over a period, with a reference band,
// events, hover, keyboard stepping, a tooltip, a legend and an event key. Everything it draws is
// prepared once per change of its inputs and painted from a cached image.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "charts/chart_binding.h"
#include "charts/trend_chart_model.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvane::app {

class ChartPlot;
class ChartTooltip;
class FlowLayout;

class TrendChart : public QWidget {
  Q_OBJECT
 public:
  struct Inputs {
    QList<ChartSeries> series;
    TimeRange range = TimeRange::all;
    int height = 300;
    bool compact = false;
    bool bars = false;
    std::optional<ReferenceBand> band;
    Smoothing smoothing = Smoothing::automatic;
    QList<ChartAnnotation> annotations;
    std::optional<DateDomain> xDomainOverride;
    QString emptyHint;
  };

  explicit TrendChart(QWidget* parent = nullptr, CustomPeriod* period = nullptr);
  ~TrendChart() override;

  void setInputs(Inputs inputs);
  const Inputs& inputs() const { return inputs_; }
  // Shared dates; absent unless the host passes one. The chart does not own them.
  void setLinkedDate(ChartDateBinding* binding);
  void setSelectedDate(ChartDateBinding* binding);
  // The current instant, for the time axis of periods that end now.
  void setClock(std::function<Instant()> clock);

  const QList<ChartSeries>& prepared() const { return prepared_; }
  const QList<ChartPoint>& drawnPoints() const { return points_; }
  const QList<HoverRef>& keyboardOrder() const { return order_; }
  DateDomain xDomain() const { return xDomain_; }
  ValueDomain yDomain() const { return yDomain_; }
  const QList<AnnotationCluster>& clusters() const { return clusters_; }

  std::optional<HoverRef> localHover() const { return localHover_; }
  std::optional<int> keyIndex() const { return keyIndex_; }
  // The point the plot marks: pointer hover, keyboard selection, linked date, then the test hover.
  std::optional<HoverRef> displayedHover() const;
  // The point the selected date marks.
  std::optional<HoverRef> selectedMark() const;
  const ChartPoint& pointAt(HoverRef ref) const { return prepared_[ref.series].points[ref.point]; }

  QString accessibleSummary() const;
  // The spoken text of the keyboard selection, without its position; empty without one.
  QString accessibleValue() const;
  QString lastAnnouncement() const { return lastAnnouncement_; }
  // Where a point is drawn, in the plot widget's coordinates.
  std::optional<QPointF> plotPosition(HoverRef ref) const;
  QWidget* plotWidget() const;

  // Moves the keyboard selection by a delta or to a position.
  void step(std::optional<int> by, std::optional<int> to = std::nullopt);

 signals:
  void openRequested(const ChartPoint& point);
  void annotationActivated(const ChartAnnotation& annotation);
  void showAllRequested();

 protected:
  void connectNotify(const QMetaMethod& signal) override;
  void disconnectNotify(const QMetaMethod& signal) override;

 private:
  friend class ChartPlot;

  void rebuild();
  void rebuildFrame();
  void rebuildLegend();
  void rebuildEventKey();
  void stateChanged();
  void updateHostActions();
  void updateTooltip();
  void announce(const QString& text);
  bool canOpen() const;
  bool canShowAll() const;
  bool keySelectionValid() const;
  void clearKeySelection();
  void selectKeyIndex(int index);
  void linkedChanged();

  CustomPeriod* period_;
  std::function<Instant()> clock_;
  Inputs inputs_;

  // Derived once per change of inputs.
  QList<ChartSeries> prepared_;
  QList<ChartPoint> points_;
  QList<HoverRef> order_;
  SeriesTimeIndex timeIndex_;
  DateDomain xDomain_;
  ValueDomain yDomain_;
  QList<AnnotationCluster> clusters_;
  QList<ChartSeries::Runs> runs_;
  bool anyRaised_ = false;

  // View state.
  std::optional<HoverRef> localHover_;
  std::optional<int> keyIndex_;
  QString keyPointId_;  // the selected point itself, so a reload never retargets the selection
  bool showAllEvents_ = false;
  QString lastAnnouncement_;

  QPointer<ChartDateBinding> linkedDate_;
  QPointer<ChartDateBinding> selectedDate_;

  QVBoxLayout* layout_;
  QLabel* unitCaption_;
  ChartPlot* plot_;
  ChartTooltip* tooltip_;
  QWidget* legend_;
  QWidget* eventKey_;
  QWidget* emptyState_;
  QLabel* emptyMessage_;
  QLabel* emptyHint_;
  QPushButton* showAll_;
};

}  // namespace orvane::app
