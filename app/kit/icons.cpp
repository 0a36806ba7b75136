/*
 * Turns symbol names into icons that are drawn as font glyphs at the moment of painting. A name is
 * looked up in a sorted table, and the resulting code point goes into an icon engine together with
 * an optional colour recipe, so size, palette and mode are settled at each paint. Icons asked for
 * by colour value are shared through a cache keyed by name and colour; those with a caller's
 * recipe are built anew for each call. The font is registered when its family name is first
 * needed.
 */
#include "kit/icons.h"

#include <algorithm>
#include <functional>
#include <iterator>

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include "kit/live_palette.h"

// Stays outside the namespace because Q_INIT_RESOURCE declares an external function and does not
// work inside one.
static void initKitResources() {
  Q_INIT_RESOURCE(kit);
}

namespace orvane::app::Icons {

namespace {

struct Entry {
  const char* name;
  char16_t codePoint;
};

// The rows must stay in ascending byte order of their names, since glyph() finds them by binary
// search.
constexpr Entry table[] = {
#include "kit/symbol_table.inc"
};

constexpr char16_t unknownGlyph = 0xe887;  // "help"

// The static runs the registration once. If the font cannot be loaded the family list is empty,
// and the fixed name can still match an installed copy.
const QString& family() {
  static const QString name = [] {
    initKitResources();
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/kit/MaterialIcons-Regular.ttf"));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QStringLiteral("Material Icons") : families.first();
  }();
  return name;
}

class GlyphEngine final : public QIconEngine {
 public:
  // A colour taken from the palette is taken again from the palette in place when painted, so
  // the icon follows a switch of the appearance.
  GlyphEngine(char16_t glyph, std::function<QColor(const QPalette&)> colour)
      : glyph_(glyph), colour_(std::move(colour)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const QPalette palette = QApplication::palette();
    QColor colour = colour_ ? colour_(palette) : QColor();
    // Reached without a recipe, or when the recipe gives an invalid colour. The disabled colour
    // comes after it and so overrides even an explicit one.
    if (!colour.isValid())
      colour = palette.color(mode == QIcon::Selected ? QPalette::HighlightedText : QPalette::WindowText);
    if (mode == QIcon::Disabled) colour = palette.color(QPalette::Disabled, QPalette::WindowText);
    painter->save();
    painter->setRenderHint(QPainter::TextAntialiasing);
    painter->setPen(colour);
    // The shorter side sets the glyph size: a 24 × 16 rectangle gives 16 pixels. The floor of 1 is
    // there because Qt rejects a pixel size of 0.
    painter->setFont(font(std::max(1, std::min(rect.width(), rect.height()))));
    painter->drawText(rect, Qt::AlignCenter, QString(QChar(glyph_)));
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    // A button laid out with no room yet asks for no pixels: a painter could not start on them.
    if (size.isEmpty() || scale <= 0) return {};
    // At scale 2 a 16 × 16 request gets 32 × 32 pixels, and the device pixel ratio lets paint() go
    // on working in 16 × 16 coordinates.
    QPixmap pixmap(size * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
  }

  QIconEngine* clone() const override { return new GlyphEngine(glyph_, colour_); }

 private:
  char16_t glyph_;
  std::function<QColor(const QPalette&)> colour_;
};

QHash<QString, QIcon>& cache() {
  static QHash<QString, QIcon> icons;
  return icons;
}

}  // namespace

std::optional<char16_t> glyph(const QString& name) {
  const QByteArray key = name.toLatin1();
  const auto* end = std::end(table);
  const auto* it = std::lower_bound(std::begin(table), end, key, [](const Entry& e, const QByteArray& k) {
    return qstrcmp(e.name, k) < 0;
  });
  // The search gives only the place where the name would stand, so the entry found there must
  // still be compared.
  if (it == end || key != it->name) return std::nullopt;
  return it->codePoint;
}

QStringList names() {
  QStringList list;
  for (const Entry& entry : table) list.append(QString::fromLatin1(entry.name));
  return list;
}

QFont font(int pixelSize) {
  QFont f(family());
  f.setPixelSize(pixelSize);
  // Without this Qt could fill in a missing code point from some other installed font.
  f.setStyleStrategy(QFont::NoFontMerging);
  return f;
}

QIcon symbol(const QString& name, const QColor& colour) {
  // An icon without a colour has a key ending in "/", which keeps it apart from the coloured ones
  // of the same name.
  const QString key = name + QLatin1Char('/') + (colour.isValid() ? colour.name(QColor::HexArgb) : QString());
  auto& icons = cache();
  if (auto it = icons.constFind(key); it != icons.constEnd()) return *it;
  const auto code = glyph(name);
  Q_ASSERT_X(code, "Icons::symbol", qPrintable(QStringLiteral("no glyph for the symbol ") + name));
  std::function<QColor(const QPalette&)> recipe;
  if (colour.isValid()) recipe = [taken = LivePalette::taken(colour)](const QPalette&) { return taken(); };
  QIcon icon(new GlyphEngine(code.value_or(unknownGlyph), std::move(recipe)));
  icons.insert(key, icon);
  return icon;
}

// Not cached, because two std::function recipes cannot be compared or used as a key.
QIcon symbol(const QString& name, std::function<QColor(const QPalette&)> colour) {
  const auto code = glyph(name);
  Q_ASSERT_X(code, "Icons::symbol", qPrintable(QStringLiteral("no glyph for the symbol ") + name));
  return QIcon(new GlyphEngine(code.value_or(unknownGlyph), std::move(colour)));
}

void show(QLabel* label, const QString& name, std::function<QColor(const QPalette&)> colour, QSize size) {
  LivePalette::follow(label, QStringLiteral("symbol"), [label, name, colour = std::move(colour), size] {
    // The application's palette: a label's own may still be the old one while the switch is told
    // (a widget under a style sheet takes the new palette only when it is polished again).
    const QColor now = colour(QApplication::palette());
    // A pixmap is fixed once drawn, so each run makes a new one, at the label's device pixel ratio
    // of that moment.
    label->setPixmap(
        symbol(name, [now](const QPalette&) { return now; }).pixmap(size, label->devicePixelRatioF()));
  });
}

void clearCache() {
  cache().clear();
}

}  // namespace orvane::app::Icons
