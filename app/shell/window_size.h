#pragma once

// The main window's first size, worked out from the screen's free area (no widgets here).

#include <QSize>

namespace orvane::app::WindowSize {

struct Fit {
  QSize size;
  QSize minimum;
  bool operator==(const Fit&) const = default;
};

// The wanted size where the free area holds it with the window's frame, else as much as the area
// holds; the minimum never exceeds what fits, so the window never starts taller than the screen.
Fit fit(QSize wanted, QSize minimum, QSize available, QSize frame);

}  // namespace orvane::app::WindowSize
