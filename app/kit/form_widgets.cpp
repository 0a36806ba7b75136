/*
 * Builds the small widgets of forms and keeps their colours in step with the application's
 * palette. Style sheets, pixmaps and palettes of a widget's own hold fixed colours, so each is set
 * inside a callback given to LivePalette::follow, which sets it again when the palette changes.
 * The builders return widgets owned by the parent passed in, and the caller places them in a
 * layout. The segmented control and the wrapping radio put real buttons inside a frame or widget,
 * so checking, signals and keyboard use stay those of Qt's buttons.
 */
#include "kit/form_widgets.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QVBoxLayout>

#include "kit/contrast.h"
#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/palette.h"

namespace orvane::app {

namespace FormWidgets {

// The font is copied once, changed by the style and set at the end, so sizes are relative to the
// font the label gets from its parent: a 10 point font gives an 8.8 point caption.
QLabel* text(const QString& text, QWidget* parent, Style style) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont font = label->font();
  switch (style) {
    case Style::plain:
      break;
    case Style::secondary:
      label->setForegroundRole(QPalette::PlaceholderText);
      break;
    case Style::caption:
      font.setPointSizeF(font.pointSizeF() * 0.88);
      label->setForegroundRole(QPalette::PlaceholderText);
      break;
    case Style::headline:
      font.setWeight(QFont::DemiBold);
      break;
  }
  label->setFont(font);
  return label;
}

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
  return FormWidgets::text(text, parent, Style::plain);
}

// A single "&" in a button's text marks a shortcut letter and is not drawn, so it is doubled:
// "Terms & notes" is passed on as "Terms && notes". The font is scaled from the parent's, so the
// parent must not be null.
QPushButton* linkButton(const QString& text, QWidget* parent, double scale) {
  auto* button = new QPushButton(QString(text).replace(u'&', QStringLiteral("&&")), parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(scaled(parent->font(), scale));
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: palette(link); }"));
  return button;
}

QLabel* symbol(const QString& name, const QColor& colour, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  const QIcon icon = Icons::symbol(name, colour);
  // The pixmap is set nowhere else, so it is made in the callback; the icon is captured by value
  // and outlives this call.
  LivePalette::follow(label, [label, icon, size] { label->setPixmap(icon.pixmap(QSize(size, size))); });
  label->setFixedSize(size, size);
  return label;
}

// The base needs a size in points, as a font set in pixels reports -1 here. The weight is replaced
// too: a bold base comes out normal unless a weight is passed.
QFont scaled(const QFont& base, double factor, QFont::Weight weight) {
  QFont font = base;
  font.setPointSizeF(base.pointSizeF() * factor);
  font.setWeight(weight);
  return font;
}

QFont captionFont(const QFont& base) {
  return scaled(base, 0.85);
}

QFont calloutFont(const QFont& base) {
  return scaled(base, 0.95);
}

QColor secondaryColour(const QWidget* widget) {
  return widget->palette().color(QPalette::PlaceholderText);
}

void setColour(QWidget* label, const QColor& colour) {
  // A label made secondary by text() paints with the placeholder role and would ignore the colour
  // set below, so the role is put back to WindowText first.
  label->setForegroundRole(QPalette::WindowText);
  // A palette of its own no longer follows the application's: the colour is set again on a switch.
  // A label coloured again (a status that changes) follows its latest colour only.
  LivePalette::follow(label, QStringLiteral("colour"), [label, colour = LivePalette::taken(colour)] {
    // Starting from the application's palette keeps the label's other roles up to date; only the
    // text colour is its own.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::WindowText, colour());
    label->setPalette(palette);
  });
}

QLineEdit* secureField(const QString& placeholder, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setEchoMode(QLineEdit::Password);
  field->setPlaceholderText(placeholder);
  // The placeholder disappears once something is typed, so screen readers are given it as the
  // field's name.
  field->setAccessibleName(placeholder);
  field->setContextMenuPolicy(Qt::NoContextMenu);
  field->setClearButtonEnabled(false);
  return field;
}

QPushButton* primaryButton(const QString& title, const QString& symbol, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  if (!symbol.isEmpty())
    button->setIcon(Icons::symbol(symbol, parent->palette().color(QPalette::HighlightedText)));
  // In a dialog, Enter pressed in a field would otherwise click this button as an auto-default
  // one.
  button->setAutoDefault(false);
  button->setCursor(Qt::PointingHandCursor);
  LivePalette::follow(button, [button] {
    const QPalette palette = QApplication::palette();
    const QColor accent = Palettes::accentFill(palette);
    const QColor text = palette.color(QPalette::HighlightedText);
    const QColor disabled = Palettes::tint(palette.color(QPalette::WindowText), 0.12);
    const QColor disabledText = Palettes::tint(palette.color(QPalette::WindowText), 0.4);
    // The disabled colours are written with HexArgb because a plain name() drops the alpha. The
    // hover and pressed fills come from the accent: darker(108) divides its brightness by 1.08,
    // darker(120) by 1.2.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px;"
                       " padding: 6px 14px; font-weight: 600; }"
                       "QPushButton:hover { background: %3; }"
                       "QPushButton:pressed { background: %4; }"
                       "QPushButton:disabled { background: %5; color: %6; }")
            .arg(accent.name(), text.name(), accent.darker(108).name(), accent.darker(120).name(),
                 disabled.name(QColor::HexArgb), disabledText.name(QColor::HexArgb)));
  });
  return button;
}

// Returns while the panel is still open; the callback runs later, and not at all when the user
// cancels. With the parent as the connection's context, it is also dropped if the parent is
// destroyed first. The panel deletes itself on closing.
void chooseFolder(QWidget* parent, const QString& title, const QString& objectName,
                  std::function<void(const QString&)> chosen) {
  auto* panel = new QFileDialog(parent, title);
  panel->setObjectName(objectName);
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::ShowDirsOnly);
  panel->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(panel, &QFileDialog::fileSelected, parent, std::move(chosen));
  panel->open();
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  // A plain line is drawn in the foreground colour alone, which the Mid role below supplies.
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);
  return line;
}

QFrame* box(QWidget* parent) {
  auto* frame = new QFrame(parent);
  // Selected by a property: the frame's name is its owner's to choose, and its labels are frames too.
  frame->setProperty("roundedBox", true);
  LivePalette::follow(frame, [frame] {
    const QColor fill = Palettes::tint(QApplication::palette().color(QPalette::WindowText), 0.06);
    frame->setStyleSheet(QStringLiteral("QFrame[roundedBox=\"true\"] { background: %1; border-radius: 8px; }")
                             .arg(fill.name(QColor::HexArgb)));
  });
  return frame;
}

// The symbol is as high as one line of the label's font, measured here once, so the label needs
// its final font before this call. The row has no parent layout yet: the caller adds it to one,
// which takes ownership.
QBoxLayout* labelled(const QString& symbol, const QColor& colour, QLabel* label, QWidget* parent) {
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  auto* icon = new QLabel(parent);
  const int size = QFontMetrics(label->font()).height();
  const QIcon glyph = Icons::symbol(symbol, colour);
  LivePalette::follow(icon, [icon, glyph, size] {
    icon->setPixmap(glyph.pixmap(QSize(size, size), icon->devicePixelRatioF()));
  });
  icon->setFixedSize(size, size);
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addWidget(label, 1);
  return row;
}

}  // namespace FormWidgets

// Exclusivity comes from the button group, which does not check a segment by itself: the caller
// checks the first one through button().
SegmentedControl::SegmentedControl(const QStringList& titles, QWidget* parent) : QFrame(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(2);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  for (const QString& title : titles) {
    auto* button = new QPushButton(title, this);
    // The chosen segment is set in bold: it keeps room for that so its text is never cut.
    QFont bold = button->font();
    bold.setWeight(QFont::DemiBold);
    // The style sheet's padding takes 20 of the 24 extra pixels, 10 on each side. A title 40
    // pixels wide in bold thus gets at least 64.
    button->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(title) + 24);
    button->setCheckable(true);
    button->setAutoDefault(false);
    // Reached by Tab only, so a click on a segment leaves the focus where it was.
    button->setFocusPolicy(Qt::TabFocus);
    group->addButton(button);
    row->addWidget(button, 1);
    buttons_.append(button);
  }
  setProperty("segmented", true);
  LivePalette::follow(this, [this] {
    const QPalette palette = QApplication::palette();
    const QColor track = Palettes::tint(palette.color(QPalette::WindowText), 0.08);
    // In a dark palette the chosen segment is a lightened button colour, to stand out from the
    // track; in a light one it is the base colour.
    const QColor selected =
        Palettes::isDark() ? palette.color(QPalette::Button).lighter(150) : palette.color(QPalette::Base);
    setStyleSheet(
        QStringLiteral("QFrame[segmented=\"true\"] { background: %1; border-radius: 7px; }"
                       "QPushButton { background: transparent; border: none;"
                       " border-radius: 5px; padding: 3px 10px; color: %2; }"
                       "QPushButton:checked { background: %3; font-weight: 600; }")
            .arg(track.name(QColor::HexArgb), palette.color(QPalette::WindowText).name(), selected.name()));
  });
}

WrappedRadio::WrappedRadio(const QString& text, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  button_ = new QRadioButton(this);
  // The radio button has no text of its own, so its name for screen readers is set apart from the
  // label.
  button_->setAccessibleName(text);
  label_ = FormWidgets::text(text, this, FormWidgets::Style::plain);
  // text() makes labels selectable by mouse; here a press on the text is meant to choose the
  // radio, not to start a selection.
  label_->setTextInteractionFlags(Qt::NoTextInteraction);
  label_->installEventFilter(this);
  row->addWidget(button_, 0, Qt::AlignTop);
  row->addWidget(label_, 1);
}

bool WrappedRadio::eventFilter(QObject* watched, QEvent* event) {
  if (watched == label_ && event->type() == QEvent::MouseButtonRelease && button_->isEnabled() &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // A real click rather than setChecked, so clicked() is sent and the button's exclusivity
    // applies as if it had been pressed itself.
    button_->click();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace orvane::app
