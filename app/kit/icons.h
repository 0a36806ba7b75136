#pragma once

// Icons by symbol name, drawn from the bundled Material Icons font at whatever size they are
// asked for. An icon without a colour of its own follows the palette of the moment it is painted.

#include <optional>

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QStringList>

namespace orvane::app::Icons {

// The icon of a symbol name; an unknown name gives a question-mark glyph (and asserts in debug
// builds, so a missing table entry shows up at once).
QIcon symbol(const QString& name, const QColor& colour = QColor());
// The code point of a symbol name, if the table has it.
std::optional<char16_t> glyph(const QString& name);
// Every symbol name of the table.
QStringList names();
// The icon font at a pixel size.
QFont font(int pixelSize);
// Drops the cached icons (their colours were taken from the previous palette).
void clearCache();

}  // namespace orvane::app::Icons
