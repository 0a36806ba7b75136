#include "kit/palette.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>

#include "kit/contrast.h"
#include "kit/icons.h"
#include "kit/live_palette.h"

namespace orvane::app::Palettes {

namespace {

Appearance currentAppearance = Appearance::light;

void set(QPalette& p, QPalette::ColorRole role, const QColor& active, const QColor& disabled) {
  p.setColor(QPalette::Active, role, active);
  p.setColor(QPalette::Inactive, role, active);
  p.setColor(QPalette::Disabled, role, disabled);
}

// Fusion outlines an empty check box or radio button a shade darker than the window and fills it
// with the field colour, which in the dark palette is darker still: the control all but vanishes.
// In the dark appearance it is drawn on a lighter field with an outline lighter than the window.
class OrvaneStyle final : public QProxyStyle {
 public:
  OrvaneStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
    setObjectName(QStringLiteral("fusion"));
  }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (button && currentAppearance == Appearance::dark &&
        (element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton)) {
      QStyleOptionButton raised(*button);
      raiseIndicator(raised.palette);
      QProxyStyle::drawPrimitive(element, &raised, painter, widget);
      return;
    }
    // A field's outline is taken from the window colour too: in the dark appearance it is drawn
    // from a lighter grey so the field keeps a visible edge.
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    if (frame && currentAppearance == Appearance::dark && element == PE_FrameLineEdit) {
      QStyleOptionFrame edged(*frame);
      edged.palette.setColor(QPalette::Window, QColor(0x9a, 0x9a, 0xa2));
      QProxyStyle::drawPrimitive(element, &edged, painter, widget);
      return;
    }
    // A tool button that opens its menu on a click gets its arrow in the bottom corner, below the
    // text's baseline: it is drawn level with the text instead.
    const auto* tool = qobject_cast<const QToolButton*>(widget);
    if (element == PE_IndicatorArrowDown && tool && tool->menu() &&
        tool->popupMode() == QToolButton::InstantPopup && option->rect.height() < tool->height() / 2) {
      QStyleOption level(*option);
      level.rect.moveCenter(QPoint(option->rect.center().x(), tool->rect().center().y()));
      QProxyStyle::drawPrimitive(element, &level, painter, widget);
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

 private:
  static void raiseIndicator(QPalette& palette) {
    // Fusion takes the outline from the window colour, darkened by 40 %.
    palette.setColor(QPalette::Base, palette.color(QPalette::Button).lighter(140));
    palette.setColor(QPalette::Window, QColor(0x8c, 0x8c, 0x94));
  }
};

// A style sheet that names a palette role ("color: palette(link)") is read with the palette of
// the moment when its widget is polished: such widgets are polished again for the new palette,
// once Qt's walk over every widget to tell it of the palette is over. The widgets inside one are
// styled through its sheet too, and keep the palette of their first polish unless polished again.
void repolishStyleSheets() {
  QList<QPointer<QWidget>> styled;
  for (QWidget* widget : QApplication::allWidgets())
    if (!widget->styleSheet().isEmpty()) {
      styled << widget;
      for (QWidget* child : widget->findChildren<QWidget*>()) styled << child;
    }
  for (const QPointer<QWidget>& widget : styled) {
    if (!widget) continue;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
  }
}

}  // namespace

QPalette make(Appearance appearance) {
  QPalette p;
  if (appearance == Appearance::light) {
    const QColor text(0x1d, 0x1d, 0x1f), muted(0x8e, 0x8e, 0x93);
    set(p, QPalette::Window, QColor(0xf5, 0xf5, 0xf7), QColor(0xf5, 0xf5, 0xf7));
    set(p, QPalette::WindowText, text, muted);
    set(p, QPalette::Base, Qt::white, QColor(0xf2, 0xf2, 0xf2));
    set(p, QPalette::AlternateBase, QColor(0xf7, 0xf7, 0xf9), QColor(0xf2, 0xf2, 0xf2));
    set(p, QPalette::Text, text, muted);
    set(p, QPalette::PlaceholderText, muted, muted);
    set(p, QPalette::Button, QColor(0xfb, 0xfb, 0xfd), QColor(0xf0, 0xf0, 0xf0));
    set(p, QPalette::ButtonText, text, muted);
    set(p, QPalette::Highlight, QColor(0x0a, 0x64, 0xd8), QColor(0xc8, 0xc8, 0xcc));
    set(p, QPalette::HighlightedText, Qt::white, text);
    set(p, QPalette::ToolTipBase, QColor(0xff, 0xff, 0xf0), QColor(0xff, 0xff, 0xf0));
    set(p, QPalette::ToolTipText, text, muted);
    set(p, QPalette::Link, QColor(0x0a, 0x64, 0xd8), muted);
    set(p, QPalette::Light, Qt::white, Qt::white);
    set(p, QPalette::Midlight, QColor(0xe6, 0xe6, 0xea), QColor(0xe6, 0xe6, 0xea));
    set(p, QPalette::Mid, QColor(0xc7, 0xc7, 0xcc), QColor(0xc7, 0xc7, 0xcc));
    set(p, QPalette::Dark, QColor(0xa0, 0xa0, 0xa6), QColor(0xa0, 0xa0, 0xa6));
    set(p, QPalette::Shadow, QColor(0x60, 0x60, 0x66), QColor(0x60, 0x60, 0x66));
  } else {
    const QColor text(0xec, 0xec, 0xee), muted(0x7c, 0x7c, 0x82);
    set(p, QPalette::Window, QColor(0x1f, 0x1f, 0x22), QColor(0x1f, 0x1f, 0x22));
    set(p, QPalette::WindowText, text, muted);
    set(p, QPalette::Base, QColor(0x17, 0x17, 0x19), QColor(0x22, 0x22, 0x25));
    set(p, QPalette::AlternateBase, QColor(0x23, 0x23, 0x26), QColor(0x22, 0x22, 0x25));
    set(p, QPalette::Text, text, muted);
    set(p, QPalette::PlaceholderText, muted, muted);
    set(p, QPalette::Button, QColor(0x33, 0x33, 0x37), QColor(0x2a, 0x2a, 0x2d));
    set(p, QPalette::ButtonText, text, muted);
    set(p, QPalette::Highlight, QColor(0x2f, 0x7c, 0xf6), QColor(0x3a, 0x3a, 0x3e));
    set(p, QPalette::HighlightedText, Qt::white, text);
    set(p, QPalette::ToolTipBase, QColor(0x2c, 0x2c, 0x30), QColor(0x2c, 0x2c, 0x30));
    set(p, QPalette::ToolTipText, text, muted);
    set(p, QPalette::Link, QColor(0x5a, 0x9c, 0xff), muted);
    set(p, QPalette::Light, QColor(0x4a, 0x4a, 0x4f), QColor(0x4a, 0x4a, 0x4f));
    set(p, QPalette::Midlight, QColor(0x3a, 0x3a, 0x3e), QColor(0x3a, 0x3a, 0x3e));
    set(p, QPalette::Mid, QColor(0x2c, 0x2c, 0x30), QColor(0x2c, 0x2c, 0x30));
    set(p, QPalette::Dark, QColor(0x12, 0x12, 0x14), QColor(0x12, 0x12, 0x14));
    set(p, QPalette::Shadow, Qt::black, Qt::black);
  }
  return p;
}

void apply(Appearance appearance) {
  currentAppearance = appearance;
  // The style draws both appearances from the palette and the appearance of the moment, so it is
  // set once. Setting it again on a switch would restyle every widget, and a widget that remakes
  // its children on that would pull them from under Qt's walk over all widgets.
  if (!dynamic_cast<OrvaneStyle*>(QApplication::style())) QApplication::setStyle(new OrvaneStyle);
  QApplication::setPalette(make(appearance));
  repolishStyleSheets();
  Icons::clearCache();
  emit LivePalette::notifier().switched();
}

Appearance current() {
  return currentAppearance;
}
bool isDark() {
  return currentAppearance == Appearance::dark;
}

QColor orange() {
  return isDark() ? QColor(0xff, 0x9f, 0x0a) : QColor(0xe6, 0x7e, 0x00);
}
QColor green() {
  return isDark() ? QColor(0x32, 0xd7, 0x4b) : QColor(0x1f, 0x9d, 0x3a);
}
QColor red() {
  return isDark() ? QColor(0xff, 0x45, 0x3a) : QColor(0xd7, 0x26, 0x1e);
}
QColor sidebar() {
  return isDark() ? QColor(0x28, 0x28, 0x2b) : QColor(0xe9, 0xe9, 0xed);
}

QColor tint(QColor colour, double opacity) {
  colour.setAlphaF(static_cast<float>(opacity));
  return colour;
}

namespace {

double luminance(const QColor& colour) {
  auto linear = [](double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
  };
  const QColor rgb = colour.toRgb();
  return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

}  // namespace

double contrast(const QColor& a, const QColor& b) {
  const double first = luminance(a), second = luminance(b);
  return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor accentFill(const QPalette& palette) {
  const QColor text = palette.color(QPalette::Active, QPalette::HighlightedText);
  QColor fill = palette.color(QPalette::Active, QPalette::Highlight);
  for (int step = 0; step < 40 && contrast(fill, text) < 4.5; ++step) fill = fill.darker(104);
  return fill;
}

}  // namespace orvane::app::Palettes
