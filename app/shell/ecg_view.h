#pragma once

// The viewer of one ECG recording: the waveform read on a worker and drawn ten seconds at a time
// in millivolts over seconds, on a vertical scale fixed for the whole recording.

#include <optional>

#include <QDialog>

#include "model/activity_detail.h"

class QComboBox;
class QLabel;
class QStackedWidget;

namespace orvane::app {

class AppModel;
class EmptyState;

// Paints the points of one window as a line, with the time and voltage axes.
class WaveformPlot : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  void setWaveform(QList<QPointF> points, QPair<double, double> yBounds, int window);
  const QList<QPointF>& points() const { return points_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<QPointF> points_;
  QPair<double, double> yBounds_{-1, 1};
  int window_ = 0;
};

class ECGView : public QDialog {
  Q_OBJECT
 public:
  ECGView(AppModel& model, HealthDetail::EcgRecording recording, QWidget* parent = nullptr);

  const HealthDetail::EcgRecording& recording() const { return recording_; }
  bool loading() const { return loading_; }
  const std::optional<QString>& loadError() const { return loadError_; }
  double rate() const { return HealthDetail::effectiveRate(waveform_.rate); }
  int window() const { return window_; }
  void setWindow(int start);
  WaveformPlot* plot() const { return plot_; }

 signals:
  void waveformLoaded();

 private:
  void refresh();

  AppModel& model_;
  HealthDetail::EcgRecording recording_;
  HealthDetail::EcgWaveform waveform_;
  QPair<double, double> yBounds_{-1, 1};
  bool loading_ = true;
  std::optional<QString> loadError_;
  int window_ = 0;
  QLabel* subtitle_ = nullptr;
  QStackedWidget* body_ = nullptr;
  EmptyState* error_ = nullptr;
  QComboBox* windows_ = nullptr;
  WaveformPlot* plot_ = nullptr;
};

}  // namespace orvane::app
