#include "charts/chart_tooltip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "kit/chart_palette.h"
#include "kit/live_palette.h"

namespace orvane::app {

QFont chartFont(const QFont& base, int pixelSize, QFont::Weight weight, bool monospacedDigits) {
  QFont font = base;
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  // The default fonts here draw digits at one width already, so monospaced digits need nothing more.
  Q_UNUSED(monospacedDigits);
  return font;
}

ChartLabel::ChartLabel(QWidget* parent, int pixelSize, Tone tone, QFont::Weight weight) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setFont(chartFont(font(), pixelSize, weight, true));
  if (tone == Tone::primary) return;
  // Only the text colour is its own, so every other role still follows the parent.
  LivePalette::setRole(this, QPalette::WindowText, [tone](const QPalette& base) {
    return tone == Tone::secondary ? secondaryColor(base) : SeriesColor::flagged.resolve(base);
  });
}

namespace {

// Sets a label's text, wrapping it only when it is wider than the room: a wrapping label would
// otherwise pick a narrow width of its own. At most `lines` lines, elided after that.
void fitText(QLabel* label, const QString& text, int width, int lines) {
  const QFontMetrics metrics(label->font());
  const bool wide = metrics.horizontalAdvance(text) > width;
  QString shown = text;
  if (wide && lines < 3)
    shown = metrics.elidedText(text, Qt::ElideRight, width * lines - metrics.averageCharWidth() * 2);
  label->setWordWrap(wide && lines > 1);
  label->setFixedWidth(wide ? width : metrics.horizontalAdvance(shown) + 2);
  label->setText(shown);
}

class Swatch : public QWidget {
 public:
  explicit Swatch(QWidget* parent) : QWidget(parent) { setFixedSize(10, 3); }
  QColor color;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(rect(), 1, 1);
  }
};

}  // namespace

ChartTooltip::ChartTooltip(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("chartTooltip"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  auto* lines = new QVBoxLayout(this);
  lines->setSpacing(3);
  lines->setContentsMargins(9 + kShadow, 7 + kShadow, 9 + kShadow, 7 + kShadow);
  lines->setSizeConstraint(QLayout::SetFixedSize);

  auto* valueRow = new QHBoxLayout;
  valueRow->setSpacing(5);
  value_ = addLabel(valueRow, kCalloutSize, ChartLabel::Tone::primary, QFont::DemiBold);
  unit_ = addLabel(valueRow, kCaptionSize, ChartLabel::Tone::secondary);
  flag_ = addLabel(valueRow, kCaption2Size, ChartLabel::Tone::flagged, QFont::DemiBold);
  valueRow->addStretch();
  lines->addLayout(valueRow);
  date_ = addLabel(lines, kCaptionSize, ChartLabel::Tone::secondary);
  for (int i = 0; i < 4; ++i) {
    QLabel* detail = addLabel(lines, kCaption2Size, ChartLabel::Tone::secondary);
    detail->setWordWrap(true);
    details_.append(detail);
  }
  auto* sourceRow = new QHBoxLayout;
  sourceRow->setSpacing(5);
  swatch_ = new Swatch(this);
  sourceRow->addWidget(swatch_, 0, Qt::AlignVCenter);
  source_ = addLabel(sourceRow, kCaption2Size, ChartLabel::Tone::primary);
  sourceRow->addStretch();
  lines->addLayout(sourceRow);
  hint_ = addLabel(lines, kCaption2Size, ChartLabel::Tone::secondary);
  hint_->setWordWrap(true);
  hide();
}

QLabel* ChartTooltip::addLabel(QLayout* layout, int pixelSize, ChartLabel::Tone tone, QFont::Weight weight) {
  auto* label = new ChartLabel(this, pixelSize, tone, weight);
  layout->addWidget(label);
  return label;
}

void ChartTooltip::setContent(const TooltipContent& content, const QColor& seriesColor, bool compact) {
  auto* swatch = static_cast<Swatch*>(swatch_);
  if (hasContent_ && compact == compact_ && swatch->color == seriesColor &&
      content.lines() == content_.lines())
    return;
  hasContent_ = true;
  content_ = content;
  compact_ = compact;
  swatch->color = seriesColor;
  swatch->update();
  const int maxText = (compact ? 210 : 280) - 18;

  value_->setText(content.value);
  unit_->setText(content.unit);
  unit_->setVisible(!content.unit.isEmpty());
  flag_->setText(content.flag ? QString::fromUtf8("⚠ ") + *content.flag : QString());
  flag_->setVisible(content.flag.has_value());
  date_->setText(content.date);
  for (int i = 0; i < details_.size(); ++i) {
    const QString detail = content.details.value(i);
    // The printed reference range keeps to two lines; the other details wrap freely.
    fitText(details_[i], detail, maxText, detail.startsWith(QStringLiteral("Reference: ")) ? 2 : 10);
    details_[i]->setVisible(i < content.details.size());
  }
  fitText(source_, content.source, maxText - 15, compact ? 1 : 2);
  fitText(hint_, content.hint, maxText, 10);
  hint_->setVisible(!content.hint.isEmpty());
  layout()->activate();
  adjustSize();
}

void ChartTooltip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
  // A soft shadow: a few widening, fading outlines, 2 points below the card.
  painter.setPen(Qt::NoPen);
  for (int i = 6; i >= 1; --i) {
    // Outer rings fade out, so the layers add up to about 18 % black at the card's edge.
    painter.setBrush(QColor(0, 0, 0, static_cast<int>(0.18 * 255 * (7 - i) / 21.0)));
    painter.drawRoundedRect(card.translated(0, 2).adjusted(-i, -i, i, i), 8 + i, 8 + i);
  }
  const bool dark = isDarkPalette(palette());
  QColor background = palette().color(QPalette::Window);
  background = dark ? background.lighter(125) : background.lighter(103);
  background.setAlphaF(0.97f);
  painter.setBrush(background);
  painter.setPen(QPen(withOpacity(secondaryColor(palette()), 0.25), 0.5));
  painter.drawRoundedRect(card.adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
}

}  // namespace orvane::app
