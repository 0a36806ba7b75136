#pragma once

// Icons by symbol name, drawn from the bundled Material Icons font at whatever size they are
// asked for. An icon without a colour of its own follows the palette of the moment it is painted.

#include <functional>
#include <optional>

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QSize>
#include <QString>
#include <QStringList>

class QLabel;

namespace orvane::app::Icons {

// The icon of a symbol name; an unknown name gives a question-mark glyph (and asserts in debug
// builds, so a missing table entry shows up at once).
QIcon symbol(const QString& name, const QColor& colour = QColor());
// The icon of a symbol name in a colour made from the application's palette whenever it is drawn.
QIcon symbol(const QString& name, std::function<QColor(const QPalette&)> colour);
// Shows the symbol in `label` as a pixmap in a colour made from the application's palette, now and again
// after every switch of the appearance; a later call for the label takes the place of this one.
void show(QLabel* label, const QString& name, std::function<QColor(const QPalette&)> colour, QSize size);
// The code point of a symbol name, if the table has it.
std::optional<char16_t> glyph(const QString& name);
// Every symbol name of the table.
QStringList names();
// The icon font at a pixel size.
QFont font(int pixelSize);
// Drops the cached icons (their colours were taken from the previous palette).
void clearCache();

}  // namespace orvane::app::Icons
