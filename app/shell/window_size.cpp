/*
 * Caps a window's sizes to the free area less its frame.
 */
#include "shell/window_size.h"

namespace orvane::app::WindowSize {

Fit fit(QSize wanted, QSize minimum, QSize available, QSize frame) {
  if (available.isEmpty()) return {wanted, minimum};
  // Stays at least 1 by 1 when the frame outgrows the area.
  const QSize room = (available - frame).expandedTo(QSize(1, 1));
  return {wanted.boundedTo(room), minimum.boundedTo(room)};
}

}  // namespace orvane::app::WindowSize
