/*
 * Builds the small widgets and text styles that the welcome pages are put together from. Fonts are
 * derived from a widget's own font and colours from its palette, and the label helpers feed both
 * into the larger widgets. Those lay themselves out once in their constructors and later change
 * through their setters, while the card, the mark and the dots also paint themselves. Children are
 * created with a parent that owns them, so plain pointers are kept to the labels that change
 * later.
 */
#include "sheets/welcome/welcome_blocks.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "kit/form_widgets.h"
#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/palette.h"

namespace orvane::app::Welcome {

namespace {

QColor accent(const QWidget* widget) {
  return widget->palette().color(QPalette::Highlight);
}

QColor secondary(const QWidget* widget) {
  return widget->palette().color(QPalette::PlaceholderText);
}

void paintRounded(QWidget* widget, const QColor& fill, const QColor& border, qreal radius, qreal line) {
  QPainter painter(widget);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area = QRectF(widget->rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
  painter.setPen(border.alpha() > 0 ? QPen(border, line) : Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(area, radius, radius);
}

// A symbol at the top of a row, then a title over a secondary text; returns the text's label.
// Feature, ChoiceCard and SourceRow differ only in sizes and spacing.
struct RowShape {
  TextStyle iconStyle;
  int iconWidth;
  int margin;
  int spacing;
  int columnSpacing;
};

// The symbol's size follows the font of the icon style, but it sits in a fixed width, so the
// titles of rows stacked above each other line up whatever their symbols. The text column has the
// stretch and so gets the remaining width to wrap in.
QLabel* iconRow(QWidget* owner, QHBoxLayout* row, const QString& icon, const QString& title,
                const QString& content, const RowShape& shape) {
  row->setContentsMargins(shape.margin, shape.margin, shape.margin, shape.margin);
  row->setSpacing(shape.spacing);
  const int size = QFontMetrics(styleFont(owner, shape.iconStyle)).height() + 4;
  QLabel* symbol = symbolLabel(icon, accent(owner), size, owner);
  symbol->setFixedWidth(shape.iconWidth);
  row->addWidget(symbol, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(shape.columnSpacing);
  column->addWidget(text(title, owner, TextStyle::headline));
  QLabel* detail = text(content, owner, TextStyle::body, true);
  column->addWidget(detail);
  row->addLayout(column, 1);
  return detail;
}

}  // namespace

QFont styleFont(const QWidget* widget, TextStyle style) {
  QFont font = widget->font();
  // A font set in pixels reports a point size of -1, so 10 stands in for it: `title` then gives 17
  // points. `headline` changes the weight only, and `body` returns the font as it is.
  const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
  switch (style) {
    case TextStyle::body:
      break;
    case TextStyle::callout:
      font.setPointSizeF(base * 0.94);
      break;
    case TextStyle::headline:
      font.setWeight(QFont::DemiBold);
      break;
    case TextStyle::title3:
      font.setPointSizeF(base * 1.2);
      break;
    case TextStyle::title2:
      font.setPointSizeF(base * 1.35);
      break;
    case TextStyle::title:
      font.setPointSizeF(base * 1.7);
      break;
  }
  return font;
}

QFont sizedFont(const QWidget* widget, double pixels, bool bold) {
  QFont font = widget->font();
  // Pixels do not scale with the window font as the point factors above do. A fraction is cut off,
  // so 30.9 gives 30.
  font.setPixelSize(static_cast<int>(pixels));
  if (bold) font.setWeight(QFont::Bold);
  return font;
}

QLabel* text(const QString& content, QWidget* parent, TextStyle style, bool secondaryStyle) {
  auto* label = new QLabel(content, parent);
  // Left to itself, QLabel guesses the format and could render a text that contains tags as rich
  // text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(styleFont(parent, style));
  // A palette role instead of a fixed colour, so the label takes the new colour when the palette
  // changes.
  if (secondaryStyle) label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// The glyph keeps the colour given here. The pixmap is made inside the callback, at the device
// pixel ratio the parent has at that moment, so running it again replaces the picture without a
// new label.
QLabel* symbolLabel(const QString& symbol, const QColor& colour, int pixels, QWidget* parent) {
  auto* icon = new QLabel(parent);
  const QIcon glyph = Icons::symbol(symbol, colour);
  LivePalette::follow(icon, [icon, glyph, pixels, parent] {
    icon->setPixmap(glyph.pixmap(QSize(pixels, pixels), parent->devicePixelRatioF()));
  });
  icon->setAlignment(Qt::AlignCenter);
  return icon;
}

QWidget* symbolLine(const QString& symbol, const QString& content, const QColor& colour, QWidget* parent,
                    TextStyle style) {
  auto* line = new QWidget(parent);
  QLabel* label = text(content, line, style);
  label->setObjectName("lineText");
  // Settled once, before the symbol and the label take it, so both have the same colour even when
  // the caller passes an invalid one.
  const QColor shown = colour.isValid() ? colour : secondary(parent);
  FormWidgets::setColour(label, shown);
  QBoxLayout* row = FormWidgets::labelled(symbol, shown, label, line);
  row->setContentsMargins(0, 0, 0, 0);
  line->setLayout(row);
  return line;
}

// ---- StepTitle ----

StepTitle::StepTitle(int number, int total, const QString& title, const QString& content, QWidget* parent)
    : QWidget(parent), number_(number), counter_(text({}, this, TextStyle::callout)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // The font is read back from the label and only its weight changed, which keeps the callout size
  // it was created with.
  QFont counterFont = counter_->font();
  counterFont.setWeight(QFont::DemiBold);
  counter_->setFont(counterFont);
  LivePalette::setRole(counter_, QPalette::WindowText,
                       [](const QPalette& palette) { return palette.color(QPalette::Highlight); });
  counter_->setObjectName("stepCounter");
  auto* heading = text(title, this);
  heading->setFont(sizedFont(this, 30, true));
  heading->setObjectName("stepTitle");
  auto* body = text(content, this, TextStyle::title3, true);
  body->setObjectName("stepText");
  column->addWidget(counter_);
  column->addWidget(heading);
  column->addWidget(body);
  setTotal(total);
}

// The number belongs to the page and stays, while the total depends on the path chosen: number 2
// is "Step 2 of 3" or, after `setTotal(2)`, "Step 2 of 2".
void StepTitle::setTotal(int total) {
  counter_->setText(QStringLiteral("Step %1 of %2").arg(number_).arg(total));
}

QString StepTitle::counter() const {
  return counter_->text();
}

// ---- Feature ----

Feature::Feature(const QString& icon, const QString& title, const QString& content, QWidget* parent)
    : QWidget(parent) {
  // The shape reads: symbol in title2 size, 32 wide, no margin, 14 between symbol and texts, 2
  // between title and text.
  iconRow(this, new QHBoxLayout(this), icon, title, content, {TextStyle::title2, 32, 0, 14, 2});
}

// ---- ChoiceCard ----

ChoiceCard::ChoiceCard(const QString& icon, const QString& title, const QString& content, QWidget* parent)
    : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(title);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(18, 18, 18, 18);
  row->setSpacing(16);
  const int size = QFontMetrics(styleFont(parent, TextStyle::title)).height();
  QLabel* symbol = symbolLabel(icon, accent(parent), size, this);
  symbol->setFixedWidth(36);
  row->addWidget(symbol, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  // Written with the namespace because QAbstractButton has a `text()` of its own, which would be
  // found first inside this class.
  QLabel* heading = Welcome::text(title, this, TextStyle::headline);
  text_ = Welcome::text(content, this, TextStyle::body, true);
  text_->setObjectName("cardText");
  column->addWidget(heading);
  column->addWidget(text_);
  row->addLayout(column, 1);
  mark_ = new QLabel(this);
  row->addWidget(mark_, 0, Qt::AlignTop);
  // The labels let clicks through, so the whole card is one button.
  for (QLabel* label : findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Draws the first mark, so it has to come after `mark_` is created.
  setSelected(false);
}

// Shows the state in three ways: the mark's symbol, the description for screen readers, and the
// fill and border, for which `update()` asks for a repaint. It emits no signal, so the owner can
// call it from its own refresh without causing a click.
void ChoiceCard::setSelected(bool selected) {
  selected_ = selected;
  const int size = QFontMetrics(styleFont(this, TextStyle::title2)).height() + 2;
  const QColor colour = selected ? accent(this) : Palettes::tint(secondary(this), 0.5);
  mark_->setPixmap(
      Icons::symbol(selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), colour)
          .pixmap(QSize(size, size), devicePixelRatioF()));
  setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
  update();
}

void ChoiceCard::setText(const QString& content) {
  text_->setText(content);
  // A longer text may wrap into more lines, so the layout around the card has to ask for its size
  // again.
  updateGeometry();
}

QString ChoiceCard::detail() const {
  return text_->text();
}

QSize ChoiceCard::sizeHint() const {
  return layout()->sizeHint();
}

QSize ChoiceCard::minimumSizeHint() const {
  return layout()->minimumSize();
}

// A narrower card wraps its text into more lines and needs more height. The layout's answer
// includes the margins of 18.
int ChoiceCard::heightForWidth(int width) const {
  return layout()->heightForWidth(width);
}

// The selected card has a stronger fill and an accent border, the others a faint fill and a
// transparent border, which draws no line. The focus ring comes last, on top, and has no brush, so
// it leaves the fill visible.
void ChoiceCard::paintEvent(QPaintEvent*) {
  const QColor fill = selected_ ? Palettes::tint(accent(this), 0.1) : Palettes::tint(secondary(this), 0.06);
  const QColor border = selected_ ? accent(this) : QColor(Qt::transparent);
  paintRounded(this, fill, border, 12, 1.5);
  if (hasFocus()) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Palettes::tint(accent(this), 0.5), 2));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
  }
}

// ---- SourceRow ----

SourceRow::SourceRow(const QString& icon, const QString& title, const QString& content, QWidget* accessory,
                     QWidget* parent)
    : RoundedPanel(
          [](const QPalette& palette) {
            return Palettes::tint(palette.color(QPalette::PlaceholderText), 0.06);
          },
          12, parent) {
  auto* row = new QHBoxLayout(this);
  text_ = iconRow(this, row, icon, title, content, {TextStyle::title2, 34, 16, 16, 3});
  text_->setObjectName("sourceText");
  if (accessory) {
    // The caller created the accessory under another parent; from here on it belongs to the row.
    accessory->setParent(this);
    row->addWidget(accessory, 0, Qt::AlignTop);
  }
}

void SourceRow::setText(const QString& content) {
  text_->setText(content);
}

// ---- AppMark ----

AppMark::AppMark(QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("Orvane"));
}

// `size` is in logical pixels: 112 at ratio 2 gives a bitmap of 224 by 224 that is still painted
// in coordinates up to 112. The glyph starts at 0.22 and is 0.56 wide, which leaves 0.22 on the
// far side and so centres it.
QPixmap AppMark::picture(int size, qreal ratio, const QColor& accent) {
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  // A new pixmap has undefined contents; without this the corners outside the rounded square would
  // show them.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF square(size * 0.06, size * 0.06, size * 0.88, size * 0.88);
  QLinearGradient gradient(square.topLeft(), square.bottomRight());
  gradient.setColorAt(0, accent.lighter(135));
  gradient.setColorAt(1, accent.darker(125));
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  painter.drawRoundedRect(square, size * 0.22, size * 0.22);
  const QPixmap glyph = Icons::symbol(QStringLiteral("heart.text.square"), Qt::white)
                            .pixmap(QSize(int(size * 0.56), int(size * 0.56)), ratio);
  painter.drawPixmap(QPointF(size * 0.22, size * 0.22), glyph);
  return pixmap;
}

void AppMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // The largest square that fits, centred: a widget of 120 by 100 gets a square of 100 starting at
  // x 10.
  const int side = std::min(width(), height());
  const QRect target((width() - side) / 2, (height() - side) / 2, side, side);
  const QIcon icon = QApplication::windowIcon();
  if (!icon.isNull()) {
    icon.paint(&painter, target);
    return;
  }
  painter.drawPixmap(target, picture(side, devicePixelRatioF(), accent(this)));
}

// ---- StepDots ----

StepDots::StepDots(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// `current` counts from 0, while the spoken name counts from 1: `setSteps(5, 1)` reads "Step 2 of
// 5".
void StepDots::setSteps(int count, int current) {
  count_ = count;
  current_ = current;
  setAccessibleName(QStringLiteral("Step %1 of %2").arg(current + 1).arg(count));
  updateGeometry();
  update();
}

QSize StepDots::sizeHint() const {
  // One wide capsule of 22, then 8 plus a gap of 6 for each other step: five steps need 22 + 4 *
  // 14 = 78. The numbers have to match those in `paintEvent`.
  return {count_ > 0 ? 22 + (count_ - 1) * (8 + 6) : 0, 8};
}

void StepDots::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  qreal x = 0;
  for (int i = 0; i < count_; ++i) {
    const qreal width = i == current_ ? 22 : 8;
    painter.setBrush(i == current_ ? accent(this) : Palettes::tint(secondary(this), 0.3));
    painter.drawRoundedRect(QRectF(x, (height() - 8) / 2.0, width, 8), 4, 4);
    // With five steps and the second current, the capsules start at 0, 14, 42, 56 and 70, and the
    // last ends at 78.
    x += width + 6;
  }
}

}  // namespace orvane::app::Welcome
