/*
 * Builds the small building blocks of a page: cards, section headings, figure tiles and flag
 * badges. Cards and tiles paint their own rounded background from the palette and leave the rest
 * to child widgets in a layout. The badge has no children: it computes its size and draws its
 * symbol and word itself, so sizeHint() and paintEvent() have to use the same measures. Texts
 * passed in go through plainLabel() or are drawn directly, so markup in them is not interpreted.
 */
#include "kit/small_views.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/chart_palette.h"
#include "kit/form_widgets.h"
#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/palette.h"

namespace orvane::app {

namespace {

using FormWidgets::scaled;

// The secondary level of the window background, on which cards and tiles sit.
void paintFill(QWidget* widget, double radius) {
  QPainter painter(widget);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // A faint share of the text colour sets the fill off from the window in light and dark
  // appearance alike, with no colour of its own to maintain.
  painter.setBrush(Palettes::tint(widget->palette().color(QPalette::WindowText), 0.05));
  painter.drawRoundedRect(QRectF(widget->rect()), radius, radius);
}

}  // namespace

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // QLabel otherwise guesses the format, and a text such as "<b>x</b>" would lose its tags and
  // turn bold.
  label->setTextFormat(Qt::PlainText);
  return label;
}

Card::Card(const QString& title, const std::optional<QString>& systemImage,
           const std::optional<QString>& actionTitle, std::function<void()> action, bool fillHeight,
           QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(10);
  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  if (systemImage) {
    auto* icon = new QLabel(this);
    // The glyph is drawn in the text colour of the moment: drawn again after a switch.
    LivePalette::follow(icon, [icon, name = *systemImage] {
      icon->setPixmap(Icons::symbol(name).pixmap(QSize(16, 16), icon->devicePixelRatioF()));
    });
    header->addWidget(icon);
  }
  auto* heading = plainLabel(title, this);
  heading->setObjectName(QStringLiteral("cardTitle"));
  heading->setFont(scaled(font(), 1.0, QFont::DemiBold));
  header->addWidget(heading);
  header->addStretch(1);
  header->addSpacing(8);
  // A title without an action, or an action without a title, gives no button.
  if (actionTitle && action) {
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("cardAction"));
    // "&" would mark a mnemonic ("Labs & Vitals").
    button->setText(QString(*actionTitle).replace(u'&', QStringLiteral("&&")) + QStringLiteral("  ›"));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    LivePalette::setRole(button, QPalette::ButtonText, accentColor);
    // The callback is moved into the connection, so `action` is empty from here on. With the card
    // as context, the connection ends when the card is destroyed.
    connect(button, &QToolButton::clicked, this, std::move(action));
    header->addWidget(button);
  }
  column->addLayout(header);
  // The body starts empty below the header; what is added to this layout later stands there with
  // its own spacing of 6.
  content_ = new QVBoxLayout;
  content_->setSpacing(6);
  column->addLayout(content_);
  if (!fillHeight) column->addStretch(0);
  // Maximum lets the card take no more height than its content asks for, while Expanding lets it
  // grow with its neighbours, as in a row of cards of equal height.
  setSizePolicy(QSizePolicy::Expanding, fillHeight ? QSizePolicy::Expanding : QSizePolicy::Maximum);
}

void Card::paintEvent(QPaintEvent*) {
  paintFill(this, 12);
}

SectionHeader::SectionHeader(const QString& title, const std::optional<QString>& subtitle, QWidget* trailing,
                             QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 6, 0, 0);
  row->setSpacing(10);
  auto* heading = plainLabel(title, this);
  heading->setObjectName(QStringLiteral("sectionTitle"));
  heading->setFont(scaled(font(), 1.25, QFont::DemiBold));
  // Title, subtitle and trailing widget are aligned at the bottom, so that the smaller texts do
  // not float at mid-height beside the larger title.
  row->addWidget(heading, 0, Qt::AlignBottom);
  if (subtitle) {
    auto* sub = plainLabel(*subtitle, this);
    sub->setObjectName(QStringLiteral("sectionSubtitle"));
    sub->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(sub, 0, Qt::AlignBottom);
  }
  row->addStretch(1);
  if (trailing) row->addWidget(trailing, 0, Qt::AlignBottom);
}

StatTile::StatTile(const QString& title, QWidget* content, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 9, 12, 9);
  column->setSpacing(3);
  auto* heading = plainLabel(title, this);
  heading->setFont(scaled(font(), 0.85, QFont::Normal));
  heading->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(heading);
  // The layout makes the tile the parent of the content, which is then destroyed with it; null
  // leaves a tile with only its title.
  if (content) column->addWidget(content);
  setMinimumWidth(120);
}

void StatTile::paintEvent(QPaintEvent*) {
  paintFill(this, 10);
}

FlagBadge::FlagBadge(const std::optional<QString>& flag, bool compact, QWidget* parent)
    : QWidget(parent), compact_(compact) {
  setFlag(flag);
}

bool FlagBadge::shows(const std::optional<QString>& flag) {
  // The match is exact: "High", "normal" or an empty text shows no badge. The other methods test
  // this before they read the flag, so a missing one is never dereferenced.
  return flag && (*flag == QLatin1String("high") || *flag == QLatin1String("low") ||
                  *flag == QLatin1String("abnormal"));
}

void FlagBadge::setFlag(const std::optional<QString>& flag) {
  flag_ = flag;
  setVisible(shows(flag_));
  if (shows(flag_)) {
    setToolTip(QStringLiteral("Flagged ") + *flag_ + QStringLiteral(" in the document"));
    setAccessibleName(QStringLiteral("Flagged ") + *flag_);
  }
  // The width depends on the word, so the layout has to ask for the size again; update() alone
  // would repaint in the old space.
  updateGeometry();
  update();
}

QSize FlagBadge::sizeHint() const {
  if (!shows(flag_)) return {0, 0};
  const QFontMetrics metrics(scaled(font(), 0.75, QFont::DemiBold));
  const int inset = compact_ ? 4 : 5;
  // The symbol is 9 wide with an inset on both sides, so a compact badge is 9 + 2 × 4 = 17. The
  // full one adds a gap of 2 and the word: for a word 24 wide, 9 + 10 + 2 + 24 = 45.
  int width = 9 + 2 * inset;
  if (!compact_) width += 2 + metrics.horizontalAdvance(*flag_);
  return {width, metrics.height() + 4};
}

void FlagBadge::paintEvent(QPaintEvent*) {
  if (!shows(flag_)) return;
  const QColor colour = SeriesColor::flagged.resolve(palette());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Palettes::tint(colour, 0.14));
  const QRectF box(rect());
  // A radius of half the height makes both ends full half circles.
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  const int inset = compact_ ? 4 : 5;
  // shows() has let only three values through, so the last case is "abnormal".
  const QString symbol = *flag_ == QLatin1String("high")  ? QStringLiteral("arrow.up")
                         : *flag_ == QLatin1String("low") ? QStringLiteral("arrow.down")
                                                          : QStringLiteral("exclamationmark");
  Icons::symbol(symbol, colour).paint(&painter, QRect(inset, (height() - 9) / 2, 9, 9));
  if (!compact_) {
    painter.setPen(colour);
    painter.setFont(scaled(font(), 0.75, QFont::DemiBold));
    // The word starts after the inset, the symbol's 9 and the gap of 2. In a badge 45 wide that is
    // 16, and with 5 kept free at the right exactly the 24 counted in sizeHint() remain. The font
    // must be the same in both places, or the word is cut off.
    painter.drawText(rect().adjusted(inset + 11, 0, -inset, 0), Qt::AlignVCenter | Qt::AlignLeft, *flag_);
  }
}

}  // namespace orvane::app
