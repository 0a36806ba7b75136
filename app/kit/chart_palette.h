#pragma once
// The chart colours: one value for a light appearance and one for a dark appearance, chosen from the
// lightness of the palette a widget paints with.
#include <QColor>
#include <QPalette>
#include <optional>

namespace orvane::app {

// True when the palette is a dark one: its window colour is darker than mid grey.
bool isDarkPalette(const QPalette& palette);

class AppearanceColor {
 public:
  constexpr AppearanceColor(quint32 light, quint32 dark) : light_(light), dark_(dark) {}
  QColor resolve(bool dark) const;
  QColor resolve(const QPalette& palette) const { return resolve(isDarkPalette(palette)); }
  quint32 light() const { return light_; }
  quint32 dark() const { return dark_; }

 private:
  quint32 light_;
  quint32 dark_;
};

// The colour of a series: one fixed colour, or a pair that follows the appearance it is drawn in.
class ChartColor {
 public:
  ChartColor() = default;
  ChartColor(const QColor& fixed) : fixed_(fixed) {}
  ChartColor(Qt::GlobalColor fixed) : fixed_(fixed) {}
  ChartColor(const AppearanceColor& pair) : pair_(pair) {}
  QColor resolve(const QPalette& palette) const { return pair_ ? pair_->resolve(palette) : fixed_; }

 private:
  QColor fixed_;
  std::optional<AppearanceColor> pair_;
};

namespace SeriesColor {
inline constexpr AppearanceColor documents{0x2A78D6, 0x3987E5};
inline constexpr AppearanceColor appleHealth{0xEB6834, 0xD95926};
inline constexpr AppearanceColor secondary{0x1BAF7A, 0x199E70};
inline constexpr AppearanceColor flagged{0xD03B3B, 0xE66767};
inline constexpr AppearanceColor reference{0x0CA30C, 0x0CA30C};
}  // namespace SeriesColor

namespace MealGroupColor {
inline constexpr AppearanceColor before{0x6A4CE2, 0x9887EF};
inline constexpr AppearanceColor after{0x00B894, 0x00A888};
inline constexpr AppearanceColor notStated{0xF2A600, 0xD28E05};
}  // namespace MealGroupColor

// The assistant's chart colours, taken by series position modulo six.
const AppearanceColor& chatChartColor(int position);

// A colour with an opacity multiplied onto its own.
QColor withOpacity(QColor color, double opacity);

// The system colours the charts draw with, from the widget's palette.
QColor secondaryColor(const QPalette& palette);
QColor accentColor(const QPalette& palette);

}  // namespace orvane::app
