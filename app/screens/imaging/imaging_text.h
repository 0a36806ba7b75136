#pragma once

// The labels of the imaging screens: texts from the disc and the library are always plain text;
// secondary texts take the palette's secondary colour, optionally at a smaller size.

#include <QLabel>
#include <QString>

namespace orvane::app::ImagingText {

QLabel* plain(const QString& text, QWidget* parent = nullptr);
void makeSecondary(QWidget* widget, double scale = 1.0);

}  // namespace orvane::app::ImagingText
