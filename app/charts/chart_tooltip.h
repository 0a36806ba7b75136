#pragma once
// The card that describes the hovered point at the top of a chart. Every text is plain text.
#include <QLabel>
#include <QWidget>

#include "charts/trend_chart_model.h"

namespace orvane::app {

// A plain-text label in the chart kit's sizes in the text colour, the secondary colour or the
// flagged colour of the appearance.
class ChartLabel : public QLabel {
 public:
  enum class Tone { primary, secondary, flagged };
  ChartLabel(QWidget* parent, int pixelSize, Tone tone = Tone::secondary,
             QFont::Weight weight = QFont::Normal);
};

class ChartTooltip : public QWidget {
 public:
  explicit ChartTooltip(QWidget* parent);

  void setContent(const TooltipContent& content, const QColor& seriesColor, bool compact);
  const TooltipContent& content() const { return content_; }
  // Room the drop shadow needs around the card.
  static constexpr int kShadow = 8;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* addLabel(QLayout* layout, int pixelSize, ChartLabel::Tone tone,
                   QFont::Weight weight = QFont::Normal);

  TooltipContent content_;
  bool compact_ = false;
  bool hasContent_ = false;
  // The labels are made once and refilled, so following the pointer creates no widgets.
  QLabel* value_;
  QLabel* unit_;
  QLabel* flag_;
  QLabel* date_;
  QList<QLabel*> details_;
  QWidget* swatch_;
  QLabel* source_;
  QLabel* hint_;
};

// Fonts of the chart's texts, by the sizes the platform's text styles use.
QFont chartFont(const QFont& base, int pixelSize, QFont::Weight weight = QFont::Normal,
                bool monospacedDigits = false);
constexpr int kCaption2Size = 10;
constexpr int kCaptionSize = 11;
constexpr int kCalloutSize = 12;

}  // namespace orvane::app
