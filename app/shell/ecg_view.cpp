/*
 * Shows one ECG recording in a dialog whose stacked body holds three pages: a spinner, an error
 * and the chart. The constructor builds the pages, calls refresh() so that the spinner stands, and
 * then asks for the waveform. The callback stores samples, error and voltage bounds, drops the
 * loading flag, fills the window picker and refreshes again. Choosing a window runs through
 * setWindow() to refresh(), which cuts the visible points out of the samples and hands them to the
 * plot. The plot paints from its own points, bounds and window start.
 */
#include "shell/ecg_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "charts/trend_chart_model.h"
#include "kit/empty_state.h"
#include "kit/form_widgets.h"
#include "kit/palette.h"
#include "kit/spinner.h"
#include "model/app_model.h"

namespace orvane::app {

void WaveformPlot::setWaveform(QList<QPointF> points, QPair<double, double> yBounds, int window) {
  points_ = std::move(points);
  yBounds_ = yBounds;
  window_ = window;
  update();
}

void WaveformPlot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QFontMetrics metrics(font());
  // The left margin fits the sample label "-0.00" plus 12 pixels, the bottom one a line of text
  // plus 10, so that the axis labels drawn outside the plot have room.
  const QRectF plot = QRectF(rect()).adjusted(metrics.horizontalAdvance(QStringLiteral("-0.00")) + 12, 8, -8,
                                              -(metrics.height() + 10));
  const QColor grid = palette().color(QPalette::Mid);
  const QColor text = palette().color(QPalette::PlaceholderText);
  // The x axis runs over the window's own seconds, so a later window reads 10 s, 12 s, …
  const double x0 = window_;
  // Without points the axis still spans ten seconds, so window 10 runs from 10 to 20. The 1e-3
  // floor keeps the divisor in at() above zero when the last point lies on the window's start.
  const double x1 = points_.isEmpty() ? window_ + 10.0 : std::max(points_.last().x(), x0 + 1e-3);
  const double y0 = yBounds_.first;
  const double y1 = yBounds_.second;
  // Maps seconds and millivolts to pixels, with y flipped because widget coordinates grow
  // downwards: with bounds -1 and 1, the value 0 lands at half height. The two bounds must differ,
  // as their distance is the divisor.
  auto at = [&](QPointF p) {
    return QPointF(plot.left() + (p.x() - x0) / (x1 - x0) * plot.width(),
                   plot.bottom() - (p.y() - y0) / (y1 - y0) * plot.height());
  };
  painter.setFont(font());
  for (const double tick : valueTicks(ValueDomain{y0, y1}, 5)) {
    const double y = at(QPointF(x0, tick)).y();
    painter.setPen(QPen(grid, 0.5));
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    painter.setPen(text);
    painter.drawText(QRectF(0, y - metrics.height() / 2.0, plot.left() - 6, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, QString::number(tick, 'g', 3));
  }
  // Marks whole seconds only: window 10 with its last point at 19.99 gets the labels 10 to 19.
  for (int second = static_cast<int>(std::ceil(x0)); second <= static_cast<int>(x1); ++second) {
    const double x = at(QPointF(second, y0)).x();
    painter.setPen(QPen(grid, 0.5));
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    painter.setPen(text);
    painter.drawText(QRectF(x - 30, plot.bottom() + 4, 60, metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                     QString::number(second));
  }
  // The loop above runs at least once, because x0 is a whole second and x1 lies past it, so the
  // text pen is still set for both unit captions.
  painter.drawText(QRectF(plot.right() - 80, plot.bottom() + 4, 80, metrics.height()),
                   Qt::AlignRight | Qt::AlignTop, QStringLiteral("seconds"));
  painter.drawText(QRectF(plot.left() + 4, plot.top(), 40, metrics.height()), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("mV"));
  // The axes are drawn by now, so an empty window shows a bare grid; a line needs two points.
  if (points_.size() < 2) return;
  QPainterPath path(at(points_.first()));
  for (qsizetype i = 1; i < points_.size(); ++i) path.lineTo(at(points_[i]));
  // Clipping starts only here, since it would cut off the labels outside the plot; it keeps
  // samples beyond the bounds from running over them.
  painter.setClipRect(plot);
  painter.setPen(QPen(Palettes::red(), 1));
  painter.drawPath(path);
}

ECGView::ECGView(AppModel& model, HealthDetail::EcgRecording recording, QWidget* parent)
    : QDialog(parent), model_(model), recording_(std::move(recording)) {
  setObjectName(QStringLiteral("ecgViewer"));
  setWindowTitle(QStringLiteral("ECG"));
  setFixedWidth(900);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);

  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* heading = FormWidgets::text(
      QStringLiteral("ECG \u2014 ") +
          (recording_.classification.isEmpty() ? QStringLiteral("recording") : recording_.classification),
      this, FormWidgets::Style::headline);
  heading->setObjectName(QStringLiteral("ecgTitle"));
  heading->setFont(FormWidgets::scaled(font(), 1.25, QFont::DemiBold));
  titles->addWidget(heading);
  subtitle_ = FormWidgets::text(QString(), this, FormWidgets::Style::caption);
  subtitle_->setObjectName(QStringLiteral("ecgSubtitle"));
  titles->addWidget(subtitle_);
  header->addLayout(titles, 1);
  auto* done = new QPushButton(QStringLiteral("Done"), this);
  done->setObjectName(QStringLiteral("ecgDone"));
  done->setDefault(true);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  header->addWidget(done, 0, Qt::AlignTop);
  column->addLayout(header);

  body_ = new QStackedWidget(this);
  body_->setFixedHeight(300);
  auto* loadingPage = new QWidget(body_);
  auto* loadingRow = new QHBoxLayout(loadingPage);
  loadingRow->addStretch(1);
  loadingRow->addWidget(new Spinner(16, loadingPage));
  loadingRow->addWidget(FormWidgets::text(QStringLiteral("Loading waveform\u2026"), loadingPage,
                                          FormWidgets::Style::secondary));
  loadingRow->addStretch(1);
  // The order in which the pages are added gives the indexes refresh() uses: 0 loading, 1 error, 2
  // chart.
  body_->addWidget(loadingPage);
  error_ = new EmptyState(QStringLiteral("exclamationmark.triangle"),
                          QStringLiteral("Could not read ECG waveform"), {}, body_);
  error_->setObjectName(QStringLiteral("ecgError"));
  body_->addWidget(error_);
  auto* chartPage = new QWidget(body_);
  auto* chartColumn = new QVBoxLayout(chartPage);
  chartColumn->setContentsMargins(0, 0, 0, 0);
  windows_ = new QComboBox(chartPage);
  windows_->setObjectName(QStringLiteral("ecgWindow"));
  windows_->setAccessibleName(QStringLiteral("Time window"));
  // activated fires for a user's choice and not for setCurrentIndex(), so setWindow() can move the
  // picker without being called again.
  connect(windows_, &QComboBox::activated, this,
          [this](int index) { setWindow(windows_->itemData(index).toInt()); });
  chartColumn->addWidget(windows_, 0, Qt::AlignLeft);
  plot_ = new WaveformPlot(chartPage);
  plot_->setObjectName(QStringLiteral("ecgPlot"));
  plot_->setMinimumHeight(260);
  chartColumn->addWidget(plot_, 1);
  body_->addWidget(chartPage);
  column->addWidget(body_);

  column->addWidget(
      FormWidgets::text(QStringLiteral("Apple Watch single-lead ECG as exported by Health. For viewing "
                                       "only; the classification is Apple's, not a diagnosis."),
                        this, FormWidgets::Style::caption));
  refresh();

  HealthDetail::loadWaveform(model_, this, recording_.path, [this](HealthDetail::EcgWaveform waveform) {
    waveform_ = std::move(waveform);
    loadError_ = waveform_.error;
    yBounds_ = HealthDetail::yBounds(waveform_.samples);
    loading_ = false;
    windows_->clear();
    for (const auto& window : HealthDetail::windows(waveform_.samples.size(), waveform_.rate))
      windows_->addItem(window.label, window.start);
    refresh();
    // Emitted after a failed read too, and after refresh(), so a listener finds the final page
    // already in place.
    emit waveformLoaded();
  });
}

void ECGView::setWindow(int start) {
  window_ = start;
  // A start that the picker does not list leaves the picker as it is, while the plot still moves
  // to that window.
  const int at = windows_->findData(start);
  if (at >= 0 && windows_->currentIndex() != at) windows_->setCurrentIndex(at);
  refresh();
}

void ECGView::refresh() {
  QString caption = HealthDetail::recordedLabel(recording_.recordedAt) + QStringLiteral(" · ") +
                    recording_.device + QStringLiteral(" · ");
  // The cast drops the fraction: a rate of 511.9 reads 511 Hz.
  caption += QString::number(static_cast<long long>(rate())) + QStringLiteral(" Hz · Lead I");
  subtitle_->setText(caption);
  // Loading is tested before the error, because both other pages depend on what the callback
  // stores.
  if (loading_) {
    body_->setCurrentIndex(0);
  } else if (loadError_) {
    error_->setDescription(*loadError_);
    body_->setCurrentIndex(1);
  } else {
    body_->setCurrentIndex(2);
    plot_->setWaveform(HealthDetail::visiblePoints(waveform_.samples, waveform_.rate, window_), yBounds_,
                       window_);
  }
}

}  // namespace orvane::app
